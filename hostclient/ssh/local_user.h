// The user this program runs as, looked up once in the passwd database, and the SSH directory that
// the client reads as theirs.
#ifndef KARSODE_HOSTCLIENT_SSH_LOCAL_USER_H
#define KARSODE_HOSTCLIENT_SSH_LOCAL_USER_H

#include <string>

namespace sshclient {

struct LocalUser {
  unsigned long uid = 0;
  std::string name;  // the passwd entry's name; empty when the uid has no entry
  std::string home;  // the passwd entry's home directory; empty when there is none
  // The look-up itself failed for want of descriptors or memory: an entry there may be.
  bool outOfResources = false;
};

// The passwd entry of the real user id.
LocalUser LookUpLocalUser();

// The SSH directory as this client uses it: $HOME/.ssh, or the passwd entry's home's .ssh when HOME
// is unset or empty. Empty when there is neither.
std::string LocalSshDirectory();

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_LOCAL_USER_H
