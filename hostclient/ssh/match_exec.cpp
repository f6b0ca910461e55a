// Running Match exec commands, and reading the machine's own configuration with them.
#include "hostclient/ssh/match_exec.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "hostclient/ssh/child_process.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/stop_signal.h"
#include "hostclient/ssh/user_shell.h"

namespace sshclient {
namespace {

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Both kinds of running out that the client reports as such: of memory, and of processes or
// threads (fork's and pthread_create's EAGAIN).
bool OutOfResources(int error) { return error == ENOMEM || error == EAGAIN; }

enum class Wait { kReady, kTimedOut, kStopped };

// Until `fd` turns readable or `deadline` passes; a stop signal ends the wait too, as it ends
// every other wait of set-up. A failing poll counts as the deadline.
Wait WaitReadable(int fd, const Deadline& deadline) {
  const int stop = StopSignalDescriptor();
  for (;;) {
    if (StopPending()) return Wait::kStopped;
    long left = deadline.RemainingMilliseconds();
    if (left == 0) return Wait::kTimedOut;
    pollfd entries[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    int ready =
        poll(entries, stop >= 0 ? 2 : 1, static_cast<int>(std::min(left, 24L * 3600 * 1000)));
    if (ready > 0 && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Wait::kReady;
    if (ready < 0 && errno != EINTR) return Wait::kTimedOut;
  }
}

CommandOutcome Outcome(Wait wait, bool reaped, int status) {
  if (!reaped) return CommandOutcome::kSystemFailure;
  if (wait == Wait::kStopped) return CommandOutcome::kStopped;
  if (wait == Wait::kTimedOut) return CommandOutcome::kTimedOut;
  if (!WIFEXITED(status)) return CommandOutcome::kEndedBySignal;
  return WEXITSTATUS(status) == 0 ? CommandOutcome::kExitedZero : CommandOutcome::kExitedNonZero;
}

// Waits for the child to end, at most until `deadline`, kills it then, and reaps it. A pidfd turns
// readable when the process ends; on a kernel without them, a thread waits for the child and a
// pipe tells us.
CommandOutcome WaitForCommand(pid_t pid, const Deadline& deadline) {
  int status = 0;
  Descriptor watch;
  watch.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (watch.fd >= 0) {
    Wait wait = WaitReadable(watch.fd, deadline);
    if (wait != Wait::kReady) SignalChildGroup(pid, SIGKILL);
    bool reaped = ReapChild(pid, &status);
    return Outcome(wait, reaped, status);
  }
  int cause = errno;
  Descriptor readEnd, writeEnd;
  int ends[2] = {-1, -1};
  if (cause == ENOSYS && pipe2(ends, O_CLOEXEC) != 0) cause = errno;
  if (cause == ENOSYS) {
    readEnd.fd = ends[0];
    writeEnd.fd = ends[1];
    bool reaped = false;
    try {
      std::thread waiter([&] {
        reaped = ReapChild(pid, &status);
        char byte = 0;
        while (write(writeEnd.fd, &byte, 1) < 0 && errno == EINTR) {
        }
      });
      Wait wait = WaitReadable(readEnd.fd, deadline);
      if (wait != Wait::kReady) SignalChildGroup(pid, SIGKILL);
      waiter.join();
      return Outcome(wait, reaped, status);
    } catch (const std::system_error&) {
      // No thread to wait with: the command is ended as below.
      cause = EAGAIN;
    }
  }
  SignalChildGroup(pid, SIGKILL);
  ReapChild(pid, &status);
  return OutOfResources(cause) ? CommandOutcome::kNoResources : CommandOutcome::kSystemFailure;
}

}  // namespace

CommandOutcome ShellCommandRunner::Run(const std::string& command, const Deadline& deadline) {
  std::string shell;
  if (!FindUserShell(&shell)) return CommandOutcome::kNoShell;
  // Everything the child needs is made before fork.
  const char* argv[] = {shell.c_str(), "-c", command.c_str(), nullptr};
  Descriptor devNull;
  devNull.fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull.fd < 0) {
    return OutOfResources(errno) ? CommandOutcome::kNoResources : CommandOutcome::kSystemFailure;
  }
  pid_t pid = fork();
  if (pid < 0) {
    return OutOfResources(errno) ? CommandOutcome::kNoResources : CommandOutcome::kSystemFailure;
  }
  if (pid == 0) ExecChild(argv, devNull.fd, devNull.fd, devNull.fd);
  close(devNull.fd);
  devNull.fd = -1;
  return WaitForCommand(pid, deadline);
}

ReturnCode ReadHostConfiguration(const ConfigurationRequest& request,
                                 std::chrono::steady_clock::time_point deadline,
                                 HostConfiguration* configuration) {
  LocalDisk disk;
  ShellCommandRunner shell;
  ConfigurationSources sources;
  sources.files = &disk;
  sources.commands = &shell;
  sources.localUser = LookUpLocalUser();
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) == 0) sources.localHostName = name;
  return MapConfigurationFault(
      ReadHostConfiguration(request, Deadline(deadline), sources, configuration));
}

}  // namespace sshclient
