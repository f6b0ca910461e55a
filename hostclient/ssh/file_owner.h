// Whether a configuration file can have been written by anyone but the user who reads it and
// root, judged as Debian's ssh judges it: a file writable by its group is taken where that group
// holds the reader alone, as a user's private group does under a umask of 002.
#ifndef KARSODE_HOSTCLIENT_SSH_FILE_OWNER_H
#define KARSODE_HOSTCLIENT_SSH_FILE_OWNER_H

#include <optional>
#include <string>
#include <vector>

#include "hostclient/ssh/local_file.h"

namespace sshclient {

// A group as the passwd and group databases list it.
struct GroupMembers {
  std::vector<unsigned long> primaryUids;  // every passwd entry whose primary group it is
  std::vector<std::string> listedNames;    // the group entry's own list of members
};

// The user and group databases the judgement reads.
class AccountDirectory {
 public:
  virtual ~AccountDirectory() = default;
  // Unset when there is no such group, or it cannot be looked up.
  virtual std::optional<GroupMembers> Group(unsigned long gid) = 0;
  // The passwd entry's name for `uid`; unset when there is none.
  virtual std::optional<std::string> UserName(unsigned long uid) = 0;
};

// The machine's own databases, through the name service.
class SystemAccounts final : public AccountDirectory {
 public:
  std::optional<GroupMembers> Group(unsigned long gid) override;
  std::optional<std::string> UserName(unsigned long uid) override;
};

// Owned by root or by `readerUid`, writable by no one else: not by all, and by its group only
// where every user whose primary group it is is the reader, the group lists no member or the
// file's owner alone, and it has a member at all. An unknown group or owner is refused. The
// group and the owner are looked up in `accounts`, or in the machine's own databases where it is
// null.
bool IsSafelyOwned(const LocalFileOwner& owner, unsigned long readerUid,
                   AccountDirectory* accounts);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_FILE_OWNER_H
