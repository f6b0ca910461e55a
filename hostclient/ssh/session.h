// An SSH session from start to end: set-up (the network, the host key, sign-on) under one
// deadline, the command run, and the close.
#ifndef KARSODE_HOSTCLIENT_SSH_SESSION_H
#define KARSODE_HOSTCLIENT_SSH_SESSION_H

#include <libssh/libssh.h>

#include <string>
#include <vector>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/secret.h"
#include "hostclient/ssh/system_name.h"

namespace sshclient {

// Set-up: name lookup, TCP connect, key exchange and sign-on together end after this long.
const int kSetUpSeconds = 30;

// One signed-on session: libssh's, with what the run needs beside it (the silence limits of the
// configuration, the proxy under the connection). Owned by whoever OpenSession gave it to.
struct Session;

// Resolves and connects to `name`, checks the host key against the user's and the system's
// known_hosts, and signs on as `user` with `password`. Answers 0 and the session, or a code and no
// session. `password` is wiped before this returns, whatever the outcome.
ReturnCode OpenSession(const SystemName& name, const std::string& user, Secret* password,
                       Session** session);

// Runs `command` on the host and waits for it to end. Answers 0 when it exited with status 0;
// otherwise a code, with the messages for the error list in `messages` (in production order).
ReturnCode RunOnSession(Session* session, const char* command, std::vector<std::string>* messages);

// Ends and frees a session from OpenSession, and the proxy under it; accepts NULL.
void CloseSession(Session* session);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_SESSION_H
