// The user's shell.
#include "hostclient/ssh/user_shell.h"

#include <stdlib.h>

namespace sshclient {

bool FindUserShell(std::string* shell) {
  const char* variable = getenv("SHELL");
  if (variable == nullptr || variable[0] == '\0') {
    *shell = "/bin/sh";
    return true;
  }
  if (variable[0] != '/') return false;
  *shell = variable;
  return true;
}

}  // namespace sshclient
