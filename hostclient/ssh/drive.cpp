// The state of a non-blocking session, as the drive loop reads it.
#include "hostclient/ssh/drive.h"

namespace sshclient {

bool SessionEnded(ssh_session session) {
  return ssh_is_connected(session) == 0 ||
         (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
         ssh_get_fd(session) < 0;
}

short SessionEvents(ssh_session session) {
  short events = POLLIN;
  if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
  return events;
}

}  // namespace sshclient
