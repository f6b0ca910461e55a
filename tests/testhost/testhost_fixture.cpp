// Starts and stops karsode-testhost for one test, and runs karsode against it.
#include "tests/testhost/testhost_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace testhost {
namespace {

using testsupport::ReadFile;

// Picks from 57 letters and digits, leaving out l, I, O, 0 and 1; the -1 keeps the terminating NUL
// out of the draw.
std::string RandomText(size_t length) {
  static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  std::string text;
  for (size_t i = 0; i < length; ++i) text += alphabet[device() % (sizeof alphabet - 1)];
  return text;
}

// Polls every 20 ms rather than blocking, so the wait can time out. True means the child has been
// reaped, and its pid must not be signalled or waited for again.
bool WaitForExit(pid_t pid, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

// Failures go into failure_ instead of being thrown, and each one ends the setup early.
TestHost::TestHost(const HostOptions& options) : listen_(options.listen) {
  char pattern[] = "/tmp/karsode-testhost-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    failure_ = "mkdtemp failed";
    return;
  }
  stateDir_ = pattern;
  user_ = options.user.empty() ? "tester" + RandomText(6) : options.user;
  password_ = "pw-" + RandomText(20);

  // Wrapper words come first, so a wrapper command receives the host program and its flags as
  // arguments.
  std::vector<std::string> argv = options.wrapper;
  argv.insert(argv.end(), {options.program.empty() ? KARSODE_TESTHOST_PATH : options.program,
                           "--state-dir", stateDir_, "--user", user_, "--password", password_,
                           "--listen", options.listen, "--auth", options.auth});
  if (!options.fault.empty()) argv.insert(argv.end(), {"--fault", options.fault});
  std::string logPath = stateDir_ + "/testhost.out";
  pid_ = testsupport::StartProcess(argv, {}, logPath);
  if (pid_ < 0) {
    failure_ = "fork failed";
    return;
  }

  // The host writes its port last, once it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // An empty result counts as not ready yet, and the loop tries again.
    std::string port = ReadFile(stateDir_ + "/port");
    if (!port.empty()) {
      port_ = static_cast<int>(std::strtol(port.c_str(), nullptr, 10));
      // Can be read without polling, because the port file is written after it.
      knownHostsLine_ = ReadFile(stateDir_ + "/known_hosts_line");
      while (!knownHostsLine_.empty() && knownHostsLine_.back() == '\n') knownHostsLine_.pop_back();
      return;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // waitpid has already reaped the child, so clearing the pid stops the destructor from
      // signalling a number the system may have reused.
      pid_ = -1;
      failure_ = "karsode-testhost ended at start: " + ReadFile(logPath);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pid_ stays set here, so the destructor still stops the slow process.
  failure_ = "karsode-testhost did not start listening: " + ReadFile(logPath);
}

TestHost::~TestHost() {
  // The guard matters because kill with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!WaitForExit(pid_, 10)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Comes after the child is reaped, so the host no longer writes into the directory.
  testsupport::RemoveTree(stateDir_);
}

std::string TestHost::system() const {
  // A colon marks an IPv6 address, which needs brackets to set it apart from the port: ::1 with
  // port 2222 gives [::1]:2222.
  std::string address = listen_.find(':') != std::string::npos ? "[" + listen_ + "]" : listen_;
  return address + ":" + std::to_string(port_);
}

std::string TestHost::authLog() const { return ReadFile(stateDir_ + "/auth.log"); }
std::string TestHost::faultLog() const { return ReadFile(stateDir_ + "/faults.log"); }

std::map<std::string, std::string> MeasuredMemoryEnvironment() {
  const char* current = std::getenv("ASAN_OPTIONS");
  // Keeps the caller's settings: detect_leaks=0 becomes detect_leaks=0:quarantine_size_mb=1. A
  // small quarantine keeps freed blocks from swelling the measured memory.
  std::string options = current != nullptr && *current != '\0' ? std::string(current) + ":" : "";
  return {{"ASAN_OPTIONS", options + "quarantine_size_mb=1"}};
}

// Inner empty lines are kept, but a final newline adds none: "a\n\nb\n" gives a, an empty line and
// b. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace testhost
