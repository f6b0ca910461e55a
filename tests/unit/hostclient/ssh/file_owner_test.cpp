// Which configuration files the reader takes as written by the user alone: by the rule itself over
// a few accounts, and on disk against Debian's ssh, which runs as a user of this machine.
#include "hostclient/ssh/file_owner.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostclient/ssh/match_exec.h"
#include "hostclient/ssh/user_config.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace sshclient {
namespace {

// alice (1000) and bob (1001), each with a private group, and groups of other shapes.
class FewAccounts final : public AccountDirectory {
 public:
  std::optional<GroupMembers> Group(unsigned long gid) override {
    const std::map<unsigned long, GroupMembers> groups = {
        {0, {{0}, {}}},                  // root
        {100, {{1000, 1001}, {}}},       // users: the primary group of both
        {1000, {{1000}, {}}},            // alice
        {1001, {{1001}, {}}},            // bob
        {2000, {{}, {"alice"}}},         // lists alice alone
        {2001, {{}, {"alice", "bob"}}},  // lists both
        {2002, {{}, {}}},                // no member
        {2003, {{1000}, {"alice"}}},     // alice's, and lists her too
        {2004, {{}, {"bob"}}},           // lists bob alone
    };
    auto found = groups.find(gid);
    if (found == groups.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> UserName(unsigned long uid) override {
    if (uid == 0) return "root";
    if (uid == 1000) return "alice";
    if (uid == 1001) return "bob";
    return std::nullopt;
  }
};

TEST(FileOwner, IsJudgedAsDebiansSshJudgesIt) {
  const struct {
    LocalFileOwner owner;  // uid, mode, gid; read by alice
    bool safe;
    const char* why;
  } rows[] = {
      {{1000, 0644, 1000}, true, "ours, writable by us alone"},
      {{1000, 0600, 100}, true, "ours; a group that may not write does not matter"},
      {{1000, 0664, 1000}, true, "writable by our private group, as under a umask of 002"},
      {{1000, 0660, 1000}, true, "the same, unreadable by others"},
      {{1000, 0620, 2003}, true, "a private group that also lists its user"},
      {{1000, 0664, 2000},
       true,
       "a group that lists the owner alone and is nobody's primary group"},
      {{1000, 0666, 1000}, false, "writable by all, whatever the group"},
      {{1000, 0646, 1000}, false, "writable by all but the group"},
      {{1000, 0664, 100}, false, "a group that another user is in by his passwd entry"},
      {{1000, 0664, 1001}, false, "another user's private group"},
      {{1000, 0664, 2001}, false, "a group that lists another user too"},
      {{1000, 0664, 2004}, false, "a group that lists another user alone"},
      {{1000, 0664, 2002}, false, "a group without members, as setgid programs use"},
      {{1000, 0664, 4242}, false, "a group the databases do not know"},
      {{1001, 0644, 1001}, false, "another user's file"},
      {{1002, 0644, 1000}, false, "the file of a uid without an entry"},
      {{0, 0644, 0}, true, "root's"},
      {{0, 0664, 1000}, true, "root's, writable by our private group: its one member is us"},
      {{0, 0664, 0}, false, "root's, writable by root's group, whose member is root, not us"},
      {{0, 0664, 2000}, false, "root's, in a group that lists us: the list must name the owner"},
  };
  for (const auto& row : rows) {
    FewAccounts accounts;
    EXPECT_EQ(IsSafelyOwned(row.owner, 1000, &accounts), row.safe) << row.why;
  }
}

// ssh -G, run as `user` with its primary group, on a file that includes `included`.
testsupport::ProcessResult DumpAs(const passwd& user, const std::string& top) {
  testsupport::ProcessOptions options;
  options.timeoutSeconds = 20;
  return testsupport::RunProcess({"/usr/bin/setpriv", "--reuid=" + std::to_string(user.pw_uid),
                                  "--regid=" + std::to_string(user.pw_gid), "--clear-groups", "--",
                                  "/usr/bin/ssh", "-G", "-F", top, "a"},
                                 options);
}

// The real databases and files against Debian's ssh: an included file is checked as the user's own
// file is, so each row's file is included from a file that ssh -F reads unchecked. The readers are
// nobody, whose group is shared, and daemon, whose group on Debian is its own; the owners and
// groups are those of root and the reader, and of the groups other accounts have; every mode
// leaves the file readable by all, as karsode runs as root here.
TEST(FileOwner, OnDiskIsJudgedAsSshJudgesIt) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to give files away and run ssh as another user";
  testsupport::TempHome home;
  chmod(home.path().c_str(), 0755);
  home.WriteFile("top", "Include " + home.path() + "/included\n");
  chmod((home.path() + "/top").c_str(), 0644);
  home.WriteFile("system", "");
  int compared = 0;
  for (const char* name : {"nobody", "daemon"}) {
    passwd* found = getpwnam(name);
    if (found == nullptr) continue;
    const passwd reader = *found;
    std::set<unsigned long> gids = {0, static_cast<unsigned long>(reader.pw_gid)};
    for (const char* other : {"daemon", "nogroup", "staff", "adm"}) {
      if (group* entry = getgrnam(other)) gids.insert(static_cast<unsigned long>(entry->gr_gid));
    }
    for (unsigned long ownerUid : {0UL, static_cast<unsigned long>(reader.pw_uid)}) {
      for (unsigned long gid : gids) {
        for (unsigned int mode : {0644U, 0664U, 0666U, 0646U}) {
          const std::string included = home.path() + "/included";
          home.WriteFile("included", "Port 2\n");
          ASSERT_EQ(chown(included.c_str(), static_cast<uid_t>(ownerUid), static_cast<gid_t>(gid)),
                    0);
          ASSERT_EQ(chmod(included.c_str(), mode), 0);
          testsupport::ProcessResult dump = DumpAs(reader, home.path() + "/top");
          ASSERT_FALSE(dump.timedOut);
          if (dump.exitStatus == 1 && dump.err.find("setpriv") != std::string::npos) {
            GTEST_SKIP() << "cannot run ssh -G as " << name << ": " << dump.err;
          }
          ConfigurationRequest request;
          request.host = "a";
          request.user = "alice";
          request.sshDirectory = home.path() + "/.ssh";
          request.systemFile = home.path() + "/system";
          home.WriteFile(".ssh/config", "Include " + included + "\n");
          chmod((home.path() + "/.ssh/config").c_str(), 0644);
          LocalDisk disk;
          ShellCommandRunner commands;
          ConfigurationSources sources;
          sources.files = &disk;
          sources.commands = &commands;
          sources.localUser = {static_cast<unsigned long>(reader.pw_uid), reader.pw_name,
                               reader.pw_dir};
          HostConfiguration configuration;
          const ConfigurationFault fault =
              ReadHostConfiguration(request, Deadline(30), sources, &configuration);
          EXPECT_EQ(fault == ConfigurationFault::kNone, dump.exitStatus == 0)
              << name << " reads a file of uid " << ownerUid << ", gid " << gid << ", mode 0"
              << std::oct << mode << std::dec << "; ssh said: " << dump.err;
          ++compared;
        }
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "neither nobody nor daemon is here";
}

}  // namespace
}  // namespace sshclient
