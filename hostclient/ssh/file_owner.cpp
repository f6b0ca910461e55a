// Who could have written a configuration file.
#include "hostclient/ssh/file_owner.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <mutex>

namespace sshclient {
namespace {

// Entries with long fields need more room than a first guess: the buffer grows as the look-up
// asks, up to a bound no real entry reaches.
const size_t kMaxEntryBytes = size_t{1024} * 1024;

}  // namespace

std::optional<GroupMembers> SystemAccounts::Group(unsigned long gid) {
  std::vector<char> buffer(4096);
  GroupMembers members;
  for (;;) {
    group entry;
    group* found = nullptr;
    int error = getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxEntryBytes) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    for (char** name = found->gr_mem; name != nullptr && *name != nullptr; ++name) {
      members.listedNames.emplace_back(*name);
    }
    break;
  }
  // The walk over every passwd entry is one cursor for the whole process.
  static std::mutex walk;
  std::lock_guard<std::mutex> hold(walk);
  setpwent();
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    int error = getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxEntryBytes) {
      // The entry that did not fit is read again into the larger buffer.
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || found == nullptr) break;
    if (static_cast<unsigned long>(found->pw_gid) == gid) {
      members.primaryUids.push_back(static_cast<unsigned long>(found->pw_uid));
    }
  }
  endpwent();
  return members;
}

std::optional<std::string> SystemAccounts::UserName(unsigned long uid) {
  std::vector<char> buffer(4096);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    int error = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxEntryBytes) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    return std::string(found->pw_name);
  }
}

bool IsSafelyOwned(const LocalFileOwner& owner, unsigned long readerUid,
                   AccountDirectory* accounts) {
  if (owner.uid != 0 && owner.uid != readerUid) return false;
  if ((owner.mode & 002) != 0) return false;
  if ((owner.mode & 020) == 0) return true;
  SystemAccounts system;
  AccountDirectory& directory = accounts != nullptr ? *accounts : system;
  const std::optional<GroupMembers> members = directory.Group(owner.gid);
  if (!members.has_value()) return false;
  // A group with no member at all is the kind a setgid program uses, not a private one.
  if (members->primaryUids.empty() && members->listedNames.empty()) return false;
  if (std::any_of(members->primaryUids.begin(), members->primaryUids.end(),
                  [&](unsigned long uid) { return uid != readerUid; })) {
    return false;
  }
  const std::optional<std::string> ownerName = directory.UserName(owner.uid);
  if (!ownerName.has_value()) return false;
  return members->listedNames.empty() ||
         (members->listedNames.size() == 1 && members->listedNames[0] == *ownerName);
}

}  // namespace sshclient
