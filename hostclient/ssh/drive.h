// Running non-blocking libssh calls to their answers through the client's one wait. The session
// is non-blocking for its whole life, so that no libssh call ever waits on its own.
#ifndef KARSODE_HOSTCLIENT_SSH_DRIVE_H
#define KARSODE_HOSTCLIENT_SSH_DRIVE_H

#include <libssh/libssh.h>
#include <poll.h>

#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/network.h"

namespace sshclient {

// The session cannot go on: the host hung up, the socket failed, or libssh rejected what came.
// libssh's own wait would poll the closed socket until its timeout.
bool SessionEnded(ssh_session session);

// What to wait for on the session's socket: input always, and room to write while libssh holds
// data it could not send yet.
short SessionEvents(ssh_session session);

// Runs a non-blocking libssh call to its answer: calls `step` again whenever it answers `again`
// (SSH_AGAIN, or SSH_AUTH_AGAIN for sign-on), after waiting for the socket with `waitFlags`.
// Answers `again` when the deadline passed, the session ended, the wait failed or a stop signal
// arrived first.
template <typename Step>
int Drive(ssh_session session, const Deadline& deadline, int again, unsigned waitFlags, Step step) {
  int result;
  while ((result = step()) == again && !deadline.Passed() && !SessionEnded(session)) {
    WaitResult waited =
        WaitForSocket(ssh_get_fd(session), SessionEvents(session), deadline, waitFlags);
    if (waited.outcome == WaitOutcome::kFailed || waited.outcome == WaitOutcome::kStopped) break;
  }
  return result;
}

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_DRIVE_H
