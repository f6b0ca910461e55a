// Child processes for tests: fork, exec, read both output pipes together, bounded in time.
#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/support/files.h"

namespace testsupport {
namespace {

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  // karsode writes a line to the system log for every failed run: a test's karsode writes to a
  // socket that cannot exist unless the test names its own, never to the machine's log.
  if (merged.count("KARSODE_LOG_SOCKET") == 0) merged["KARSODE_LOG_SOCKET"] = kNoLogSocket;
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  return entries;
}

// In the child: standard input, output and error as `options` says, then the program.
[[noreturn]] void ExecChild(const ProcessOptions& options, int input, int output, int error,
                            const std::vector<char*>& argv, const std::vector<char*>& env) {
  if (!options.input.empty()) {
    dup2(input, 0);
  } else {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
  }
  dup2(output, 1);
  dup2(error, 2);
  if (options.inputClosed) close(0);
  if (options.outputClosed) close(1);
  if (options.errorClosed) close(2);
  // As a shell pipeline starts it: an ignored SIGPIPE would be inherited across exec.
  if (options.outputReaderGone) signal(SIGPIPE, SIG_DFL);
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(127);
  execve(argv[0], argv.data(), env.data());
  _exit(127);
}

// Pointers into `strings` for exec, ended by a null pointer; valid while `strings` lives.
std::vector<char*> ExecPointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reads the child's standard output and error (fds[0] and fds[1]; -1 for one not read) into
// `result` until both are closed, or kills the child once `timeoutSeconds` have passed since
// `start`. Closes both.
void CollectOutput(pid_t pid, pollfd (&fds)[2], int openPipes,
                   std::chrono::steady_clock::time_point start, double timeoutSeconds,
                   ProcessResult* result) {
  auto deadline = start + std::chrono::duration<double>(timeoutSeconds);
  std::string* sinks[2] = {&result->out, &result->err};
  while (openPipes > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result->timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
}

// Waits for the child and records how it ended, how long it took and its peak memory.
void ReapChild(pid_t pid, std::chrono::steady_clock::time_point start, ProcessResult* result) {
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  result->peakRssKiB = usage.ru_maxrss;
  result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) {
    result->exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result->signal = WTERMSIG(status);
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      pipe2(inPipe, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  std::vector<std::string> env = MergedEnvironment(options.environment);
  std::vector<char*> argvPointers = ExecPointers(argv);
  std::vector<char*> envPointers = ExecPointers(env);
  int openPipes = 2;
  if (options.outputReaderGone) {
    // Closed before the child exists, so that not even its first write can land in the pipe.
    close(outPipe[0]);
    outPipe[0] = -1;
    openPipes = 1;
  }

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) ExecChild(options, inPipe[0], outPipe[1], errPipe[1], argvPointers, envPointers);
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  if (!options.input.empty()) {
    // Small inputs only: written before reading, so they must fit in the pipe.
    ssize_t ignored = write(inPipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  close(inPipe[1]);

  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  CollectOutput(pid, fds, openPipes, start, options.timeoutSeconds, &result);
  ReapChild(pid, start, &result);
  return result;
}

int StartProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment,
                 const std::string& outputPath, int handedDescriptor) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> env = MergedEnvironment(environment);
  std::vector<char*> argvPointers = ExecPointers(argv);
  std::vector<char*> envPointers = ExecPointers(env);
  const char* output = outputPath.empty() ? "/dev/null" : outputPath.c_str();

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A test that is killed (a time-out of the test runner) takes its background processes, the
    // test hosts among them, with it instead of leaving them to run on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int input = open("/dev/null", O_RDONLY);
    int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(input, 0);
    dup2(out, 1);
    dup2(out, 2);
    // The program gets 0, 1 and 2 and what it is handed, and nothing more, whatever the test
    // runner left open for us, so that a test of its descriptor limit counts its own.
    if (handedDescriptor > 2) {
      close_range(3, handedDescriptor - 1, 0);
      close_range(handedDescriptor + 1, ~0U, 0);
    } else {
      closefrom(3);
    }
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
  }
  return pid;
}

std::vector<int> ProcessesStillRunning(const std::string& commandLine, double graceSeconds) {
  std::vector<int> running;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return running;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string line = ReadFile(std::string("/proc/") + entry->d_name + "/cmdline");
    if (line.empty()) continue;  // a kernel thread, or a process that has already exited
    if (line.back() == '\0') line.pop_back();
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    if (line != commandLine) continue;
    // Its end, as an event: a pidfd becomes readable once the process has exited.
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidFd < 0) continue;  // gone already
    pollfd exited{pidFd, POLLIN, 0};
    if (poll(&exited, 1, static_cast<int>(graceSeconds * 1000)) != 1)
      running.push_back(static_cast<int>(pid));
    close(pidFd);
  }
  closedir(proc);
  return running;
}

}  // namespace testsupport
