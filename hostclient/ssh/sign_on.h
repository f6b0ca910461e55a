// The sign-on phase of a session: the given password, by the password method or by
// keyboard-interactive, with exactly one attempt that the host counts.
#ifndef KARSODE_HOSTCLIENT_SSH_SIGN_ON_H
#define KARSODE_HOSTCLIENT_SSH_SIGN_ON_H

#include <libssh/libssh.h>

#include <string>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/secret.h"

namespace sshclient {

// Signs on as `user` with `password` within `deadline`, after the host key was accepted. The
// password is wiped as soon as it has been handed to libssh; the caller wipes it on every other
// path. Answers kOk once the host has signed the user on.
ReturnCode SignOn(ssh_session session, const std::string& user, Secret* password,
                  const Deadline& deadline);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_SIGN_ON_H
