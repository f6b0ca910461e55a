// Where an Include argument of the SSH configuration leads.
#include "hostclient/ssh/config_include.h"

#include "hostclient/ssh/paths.h"

namespace sshclient {

bool ResolveInclude(const std::string& argument, bool userFile, const std::string& home,
                    const std::string& sshDirectory, IncludePattern* include) {
  include->expandTilde = false;
  if (argument[0] == '~') {
    // ssh allows ~ in the user's files only.
    if (!userFile) return false;
    if (argument.size() == 1 || argument[1] == '/') {
      include->pattern = home + argument.substr(1);
    } else {
      include->pattern = argument;
      include->expandTilde = true;
    }
  } else if (argument[0] != '/') {
    include->pattern =
        (userFile ? sshDirectory : std::string(kSystemSshDirectory)) + "/" + argument;
  } else {
    include->pattern = argument;
  }
  return true;
}

}  // namespace sshclient
