// The command phase of a session: a session channel, the command sent as an exec request, both
// output streams read as they come, and the wait for the end that notices a vanished host.
#ifndef KARSODE_HOSTCLIENT_SSH_COMMAND_RUN_H
#define KARSODE_HOSTCLIENT_SSH_COMMAND_RUN_H

#include <libssh/libssh.h>

#include <string>
#include <vector>

#include "hostclient/hostclient.h"

namespace sshclient {

// Each request of the run (opening the channel, the exec request) waits this long for the host's
// answer.
const int kRequestSeconds = 30;

// A host that stops answering during a command: after this much silence a keepalive request goes
// out, and after kDeadAfterSeconds without any data from the host the connection counts as lost.
const int kKeepaliveAfterSeconds = 10;
const int kDeadAfterSeconds = 30;

// How the run treats a silent host: a keepalive request after each `keepaliveAfterSeconds` of
// silence, and the connection lost after `deadAfterSeconds`. The user's configuration may
// tighten both, never loosen them.
struct SilenceLimits {
  int keepaliveAfterSeconds = kKeepaliveAfterSeconds;
  int deadAfterSeconds = kDeadAfterSeconds;
};

// Runs `command` on a signed-on, non-blocking session and waits for it to end. Answers 0 when it
// exited with status 0; otherwise a code, with the messages for the error list in `messages` (in
// production order).
ReturnCode RunCommand(ssh_session session, const char* command, const SilenceLimits& limits,
                      std::vector<std::string>* messages);

// The SSH reason code in libssh's text for a refused channel ("... error (N) ..."), 0 if none;
// INT_MAX for a reason too large for an int.
int ChannelRefusalReason(const char* errorText);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_COMMAND_RUN_H
