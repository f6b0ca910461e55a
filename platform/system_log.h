// The system log, where an admin looks for why a job failed. Implemented for each platform.
#ifndef KARSODE_PLATFORM_SYSTEM_LOG_H
#define KARSODE_PLATFORM_SYSTEM_LOG_H

// Writes `message` (printable ASCII, bounded by the caller) to the system log as one line, under
// the ident "karsode" with the process ID, facility user, severity error. Never blocks, never
// retries and never fails the run: with no log, a log whose queue is full or a log daemon that
// is stuck, the line is dropped. On POSIX systems the socket is /dev/log, or the one that the
// environment variable KARSODE_LOG_SOCKET names.
void WriteSystemLogLine(const char* message);

#endif  // KARSODE_PLATFORM_SYSTEM_LOG_H
