// The system log through the local syslog socket, as logger(1) and syslog(3) write to it: one
// datagram "<PRI>Mmm dd hh:mm:ss karsode[PID]: message" to /dev/log, where journald or a syslog
// daemon takes it. Not syslog(3) itself: it may block on a full socket and retries.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/system_log.h"

namespace {

const char* const LogSocketPath = "/dev/log";
// Another socket in place of /dev/log, for a test's own log or a chroot without one. Harmless:
// the line holds nothing the caller does not know, and an unusable path only drops it.
const char* const LogSocketVariable = "KARSODE_LOG_SOCKET";
const char* const LogIdent = "karsode";
// Facility user (1) and severity error (3): a job that failed, written by a user's program.
const int LogPriority = 1 * 8 + 3;
// A datagram of this size always fits the socket's limit, and stays within what syslog daemons
// take from one line.
const size_t MaxDatagram = 2048;

// Sends `length` bytes of `datagram` on a fresh non-blocking socket of `type` connected to the
// log socket. Answers the errno value of the failure, 0 when sent.
int SendToLog(int type, const char* datagram, size_t length) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const char* path = getenv(LogSocketVariable);
  if (path == nullptr || path[0] == '\0') path = LogSocketPath;
  // A path cut to fit would name another socket: the line is dropped instead.
  if (strlen(path) >= sizeof address.sun_path) return ENAMETOOLONG;
  memcpy(address.sun_path, path, strlen(path));
  int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int error = 0;
  // A non-blocking connect to a local socket ends at once: connected, refused, or EAGAIN when
  // the daemon's backlog is full, which drops the line as a full queue does.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
  } else if (send(fd, datagram, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    error = errno;
  }
  close(fd);
  return error;
}

}  // namespace

void WriteSystemLogLine(const char* message) {
  char stamp[32] = "";
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  char datagram[MaxDatagram];
  int written = snprintf(datagram, sizeof datagram, "<%d>%s %s[%ld]: %s", LogPriority, stamp,
                         LogIdent, static_cast<long>(getpid()), message);
  if (written < 0) return;
  size_t length = static_cast<size_t>(written) < sizeof datagram ? static_cast<size_t>(written)
                                                                 : sizeof datagram - 1;
  // A log socket that takes streams only, as some syslog daemons set up, gets the line with the
  // NUL that ends a record there. Either way one try, and nothing waits.
  if (SendToLog(SOCK_DGRAM, datagram, length) == EPROTOTYPE) {
    SendToLog(SOCK_STREAM, datagram, length + 1);
  }
}
