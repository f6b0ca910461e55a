// The system log line of a run that failed: one line for every failed run, whatever its code, so
// that an admin finds why a scheduled job failed where sshd, sudo and cron write theirs.
#ifndef KARSODE_REPORT_FAILURE_LOG_H
#define KARSODE_REPORT_FAILURE_LOG_H

#include <stddef.h>

#include "hostclient/hostclient.h"

// Longest message of a log line, in bytes, escapes included; a longer cause is cut and ends in
// "...".
const size_t MaxFailureLogMessage = 1024;

// The message for a run that failed with `code`: "Run failed with return code <code>: <cause>",
// the cause being what the host client noted for that code or, where it noted nothing, what the
// code itself says. Wherever `userID` or `command` (either may be NULL) stand in the cause as a
// word of their own they become "<user ID>" and "<command>"; bytes other than printable ASCII
// are shown as \xNN. Writes at most `size` bytes into `message`, its NUL included.
void FormatFailureLogMessage(ReturnCode code, const char* userID, const char* command,
                             char* message, size_t size);

// Writes the line for a run that failed with `code` to the system log. Called once per run, on
// the path that reports the failure.
void LogFailedRun(ReturnCode code, const char* userID, const char* command);

// Writes the line for a run that did not start because `argumentCount` arguments (the program
// name not counted) were given instead of four.
void LogUsageFailure(int argumentCount);

#endif  // KARSODE_REPORT_FAILURE_LOG_H
