// Match exec commands, run as OpenSSH's ssh runs them, through the user's shell, but unable to ask
// anything or write where anyone would see it, and bounded by the set-up deadline.
#ifndef KARSODE_HOSTCLIENT_SSH_MATCH_EXEC_H
#define KARSODE_HOSTCLIENT_SSH_MATCH_EXEC_H

#include <string>

#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/user_config.h"

namespace sshclient {

class ShellCommandRunner final : public MatchCommandRunner {
 public:
  // Runs `command` with the user's shell (user_shell.h) -c; kNoShell, and nothing run, for a
  // $SHELL that is no absolute path. The command
  // gets no terminal (a session of its own), /dev/null as its three standard descriptors and no
  // other descriptor of ours. Still running at `deadline`, it is killed with everything it
  // started in its session.
  CommandOutcome Run(const std::string& command, const Deadline& deadline) override;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_MATCH_EXEC_H
