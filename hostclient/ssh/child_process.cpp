// Starting and ending child processes.
#include "hostclient/ssh/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sshclient {

pid_t ForkChild() {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  // Had we ended between the fork and the prctl, the child would have been handed to another
  // parent and never get the signal: it goes the way it would have gone.
  if (pid == 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) _exit(127);
  return pid;
}

void ExecChild(const char* const* argv, int in, int out, int err, const char* const* environment) {
  setsid();
  // Moved above the three first: one of them may hold a number that another is to take.
  int above[3] = {fcntl(in, F_DUPFD, STDERR_FILENO + 1), fcntl(out, F_DUPFD, STDERR_FILENO + 1),
                  fcntl(err, F_DUPFD, STDERR_FILENO + 1)};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (above[fd] < 0 || dup2(above[fd], fd) < 0) _exit(127);
    fcntl(fd, F_SETFD, 0);
  }
  // Nothing else we hold, nor what our caller left open above the three (a copy of its error
  // output, say), reaches the command.
  closefrom(STDERR_FILENO + 1);
  // The command starts as a shell would start it, whatever we block or ignore.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (environment != nullptr) {
    execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(environment));
  } else {
    execv(argv[0], const_cast<char* const*>(argv));
  }
  _exit(127);
}

void SignalChildGroup(pid_t pid, int signal) {
  kill(-pid, signal);
  kill(pid, signal);
}

bool ReapChild(pid_t pid, int* status) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace sshclient
