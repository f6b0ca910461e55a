// A self-pipe for the stop signals: the handler writes one byte, the one wait reads them.
#include "hostclient/ssh/stop_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace sshclient {
namespace {

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

int pipeFds[2] = {-1, -1};
int firstSignal = 0;
int received = 0;
int acknowledged = 0;

void OnStopSignal(int signal) {
  int savedErrno = errno;
  unsigned char number = static_cast<unsigned char>(signal);
  // Non-blocking: with the pipe full, the signals already in it say enough.
  ssize_t written = write(pipeFds[1], &number, 1);
  (void)written;
  errno = savedErrno;
}

// Reads what the handler wrote without waiting.
void TakeIn() {
  if (pipeFds[0] < 0) return;
  unsigned char numbers[64];
  for (;;) {
    ssize_t count = read(pipeFds[0], numbers, sizeof numbers);
    if (count <= 0) {
      if (count < 0 && errno == EINTR) continue;
      return;
    }
    if (firstSignal == 0) firstSignal = numbers[0];
    received += static_cast<int>(count);
  }
}

}  // namespace

bool CatchStopSignals() {
  if (pipeFds[0] >= 0) return true;
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipeFds[0] = pipeFds[1] = -1;
    return false;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  // Other calls go on after the handler; poll returns early and the wait sees the pipe.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) {
    // A signal our parent set to be ignored (nohup's SIGHUP; SIGINT and SIGQUIT for `cmd &` in
    // a script without job control) was ignored on purpose, and stays so, as ssh leaves it. The
    // mask is left as it came too: a signal blocked there is held back for the whole run.
    struct sigaction inherited;
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  return true;
}

int StopSignalDescriptor() { return pipeFds[0]; }

bool StopPending() {
  TakeIn();
  return received > acknowledged;
}

bool StopTakenIn() { return received > acknowledged; }

void AcknowledgeStop() {
  TakeIn();
  acknowledged = received;
}

int FirstStopSignal() {
  TakeIn();
  return firstSignal;
}

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "TERM";
    case SIGINT:
      return "INT";
    case SIGHUP:
      return "HUP";
    case SIGQUIT:
      return "QUIT";
    default:
      return "TERM";
  }
}

}  // namespace sshclient
