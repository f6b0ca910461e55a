// Starting and ending the commands the client runs (Match exec commands, proxy commands, the jump
// ssh): each in a session and process group of its own, with the standard descriptors it is given
// and no other of ours.
#ifndef KARSODE_HOSTCLIENT_SSH_CHILD_PROCESS_H
#define KARSODE_HOSTCLIENT_SSH_CHILD_PROCESS_H

#include <sys/types.h>

namespace sshclient {

// fork, for a child that must not outlive us: the child is killed (SIGKILL) when the thread that
// forked it ends, which is when the process ends however it ends, SIGKILL included, since every
// child is forked on the thread that runs the client. A child whose parent is gone before that is
// set up ends at once. What the child itself starts is not reached this way: the kernel sends the
// signal to the child alone, and drops the setting when the child runs a set-user-ID or
// set-group-ID program or one with file capabilities.
pid_t ForkChild();

// In the child, between fork and exec, only calls that are safe in a copy of a process that had
// threads: a new session (no terminal, a process group of its own), `in`, `out` and `err` as its
// standard input, output and error output, nothing else we hold, the signals as a shell would
// start them; then `argv[0]` run with `argv`, and with `environment` in place of ours when it is
// given. 127 when it cannot be run.
[[noreturn]] void ExecChild(const char* const* argv, int in, int out, int err,
                            const char* const* environment = nullptr);

// Sends `signal` to the child's process group, and to the child itself, which before its setsid
// is the only one there.
void SignalChildGroup(pid_t pid, int signal);

// Reaps the child; false when it is not ours to reap any more (SIGCHLD ignored, say).
bool ReapChild(pid_t pid, int* status);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CHILD_PROCESS_H
