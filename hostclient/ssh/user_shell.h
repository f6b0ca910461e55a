// The shell that runs the user's own commands (ProxyCommand and Match exec alike), found as ssh
// finds it: $SHELL, or /bin/sh when $SHELL is unset or empty.
#ifndef KARSODE_HOSTCLIENT_SSH_USER_SHELL_H
#define KARSODE_HOSTCLIENT_SSH_USER_SHELL_H

#include <string>

namespace sshclient {

// The shell, in `shell`. False for a $SHELL that is no absolute path ("sh", "bin/sh"): ssh would
// run it from the current directory, which may be anyone's, and no shell is looked for there.
bool FindUserShell(std::string* shell);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_USER_SHELL_H
