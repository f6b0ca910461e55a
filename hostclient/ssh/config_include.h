// Where an Include argument of the SSH configuration leads, as ssh resolves it.
#ifndef KARSODE_HOSTCLIENT_SSH_CONFIG_INCLUDE_H
#define KARSODE_HOSTCLIENT_SSH_CONFIG_INCLUDE_H

#include <string>

namespace sshclient {

struct IncludePattern {
  std::string pattern;       // the glob pattern to look for
  bool expandTilde = false;  // `~user` at its start is for the glob to put in
};

// The pattern for a non-empty Include `argument` of the user's files (`userFile`) or the system
// file: `~` and `~/` stand for `home`, a relative path is under `sshDirectory` for the user's
// files and under the system's SSH folder for the system file. False for a `~` in the system
// file, which ssh refuses.
bool ResolveInclude(const std::string& argument, bool userFile, const std::string& home,
                    const std::string& sshDirectory, IncludePattern* include);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CONFIG_INCLUDE_H
