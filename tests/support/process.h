// Runs a program as a child process and collects what it wrote and how it ended.
#ifndef KARSODE_TESTS_SUPPORT_PROCESS_H
#define KARSODE_TESTS_SUPPORT_PROCESS_H

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The log socket that a child gets unless its test names one: a path that cannot exist, so that
// karsode's system log line of a failed run goes nowhere.
inline const char* const kNoLogSocket = "/dev/null/no-log-socket";

struct ProcessResult {
  std::string out;
  std::string err;
  // The exit status, or -1 when the process did not exit normally.
  int exitStatus = -1;
  // The signal that ended it, 0 when it exited; SIGKILL after a time-out.
  int signal = 0;
  bool timedOut = false;
  double seconds = 0;
  // The child's peak resident set size, from wait4.
  long peakRssKiB = 0;
};

struct ProcessOptions {
  // Set on top of the test's own environment; an empty value removes the variable.
  std::map<std::string, std::string> environment;
  // Standard input is /dev/null unless text is given here.
  std::string input;
  // The child is killed after this long.
  double timeoutSeconds = 60;
  std::string workingDirectory;
  // Standard output is a pipe whose reader has closed it before the program starts: every write
  // to it fails (EPIPE, or SIGPIPE where that is not ignored). `out` stays empty.
  bool outputReaderGone = false;
  // Descriptors 0, 1 or 2 closed when the program starts, as a job started with `<&-`, `>&-` or
  // `2>&-`; what it would have written there is lost, and `out` or `err` stays empty.
  bool inputClosed = false;
  bool outputClosed = false;
  bool errorClosed = false;
};

// argv[0] is the path of the program to run.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts a program in the background and answers its pid (or -1), for a test that looks at it
// while it runs and reaps it itself. Standard input is /dev/null; standard output and error go
// to the file at `outputPath` (created, mode 0600), or to /dev/null when it is empty.
// `environment` works as in ProcessOptions. The process is killed when the thread that started it
// ends, as the test does when it is killed. It gets no other descriptor of ours than
// `handedDescriptor`, when that is not -1 (and not close-on-exec), under the same number.
int StartProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment = {},
                 const std::string& outputPath = "", int handedDescriptor = -1);

// The processes on this machine whose command line is exactly `commandLine` (its arguments joined
// by single spaces) and that are still running after each was given up to `graceSeconds` to end;
// a process that has just been sent SIGKILL is listed until it has run its exit. Give the command
// line something of the test's own, such as its pid, so that no other test's processes match.
std::vector<int> ProcessesStillRunning(const std::string& commandLine, double graceSeconds);

}  // namespace testsupport

#endif  // KARSODE_TESTS_SUPPORT_PROCESS_H
