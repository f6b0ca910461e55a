// The passwd look-up of the user who runs us.
#include "hostclient/ssh/local_user.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "hostclient/ssh/paths.h"

namespace sshclient {

LocalUser LookUpLocalUser() {
  LocalUser user;
  user.uid = static_cast<unsigned long>(getuid());
  // An entry with long fields (a long home, say) needs more room than the first guess: the buffer
  // grows as getpwuid_r asks, up to a bound no real entry reaches.
  std::vector<char> buffer(4096);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < size_t{1024} * 1024) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    user.outOfResources = error == EMFILE || error == ENFILE || error == ENOMEM;
    if (error == 0 && found != nullptr) {
      if (found->pw_name != nullptr) user.name = found->pw_name;
      if (found->pw_dir != nullptr) user.home = found->pw_dir;
    }
    return user;
  }
}

std::string LocalSshDirectory() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/" + kUserSshDirectoryName;
  const LocalUser user = LookUpLocalUser();
  if (user.home.empty()) return std::string();
  return user.home + "/" + kUserSshDirectoryName;
}

}  // namespace sshclient
