// A throwaway OpenSSH sshd for each test (tests/sshd/sshd-fixture), and karsode run against it as a
// process with a throwaway home.
#ifndef KARSODE_TESTS_SSHD_SSHD_FIXTURE_H
#define KARSODE_TESTS_SSHD_SSHD_FIXTURE_H

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostclient/ssh/deadline.h"
#include "tests/support/files.h"
#include "tests/support/karsode_run.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace sshdtest {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunKarsode;
using testsupport::RunProcess;
using testsupport::TempHome;

inline const char kWrongPasswordLine[] =
    "Connection attempt failed failed with return code 4004: A security error has occurred.\n";

// One sshd of the fixture; stopped, with its account, when it goes.
struct Sshd {
  std::string dir;
  std::map<std::string, std::string> env;
  std::string skipReason;
  std::string error;

  ~Sshd() {
    if (dir.empty()) return;
    RunProcess({SSHD_FIXTURE_PATH, "stop", dir});
    // The fixture removes only a folder it has marked as its own; one that it turned down before
    // marking (a skip, a bad option) is still the empty folder made here.
    rmdir(dir.c_str());
  }
  std::string Port() const { return env.at("SSHD_PORT"); }
  std::string User() const { return env.at("SSHD_USER"); }
  std::string Password() const { return env.at("SSHD_PASSWORD"); }
  // "[ADDR]:PORT ssh-ed25519 AAAA...", without the line end.
  std::string KnownHostsLine() const { return env.at("SSHD_KNOWN_HOSTS_LINE"); }
  std::string Log() const { return ReadFile(dir + "/sshd.log"); }
};

// `environment` goes to sshd-fixture on top of the test's own.
inline std::unique_ptr<Sshd> StartSshd(const std::vector<std::string>& options = {},
                                       const std::map<std::string, std::string>& environment = {}) {
  auto sshd = std::make_unique<Sshd>();
  char pattern[] = "/tmp/karsode-sshd-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    sshd->error = "mkdtemp failed";
    return sshd;
  }
  sshd->dir = pattern;
  std::vector<std::string> argv = {SSHD_FIXTURE_PATH, "start", sshd->dir};
  argv.insert(argv.end(), options.begin(), options.end());
  ProcessOptions run;
  run.environment = environment;
  ProcessResult started = RunProcess(argv, run);
  if (started.exitStatus == 77) {
    sshd->skipReason = started.err;
    return sshd;
  }
  if (started.exitStatus != 0) {
    sshd->error = "sshd-fixture start failed: " + started.err;
    return sshd;
  }
  sshd->env = testsupport::ParseAssignments(ReadFile(sshd->dir + "/env"));
  if (sshd->env.count("SSHD_PORT") == 0) sshd->error = "no SSHD_PORT in env";
  return sshd;
}

#define START_SSHD(sshd, ...)                                      \
  auto sshd = StartSshd(__VA_ARGS__);                              \
  if (!sshd->skipReason.empty()) GTEST_SKIP() << sshd->skipReason; \
  ASSERT_TRUE(sshd->error.empty()) << sshd->error

inline size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The host's log once it holds `count` lines with `needle`, or as it stands after 30 s: sshd may
// write a sign-on's line after the client has gone on. Woken by each write to the log, so that a
// slow machine only makes the wait longer, never the answer different.
inline std::string WaitForLogLines(const Sshd& sshd, const std::string& needle, size_t count) {
  const sshclient::Deadline deadline(30);
  const std::string path = sshd.dir + "/sshd.log";
  int watcher = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watcher >= 0 && inotify_add_watch(watcher, path.c_str(), IN_MODIFY) < 0) {
    close(watcher);
    watcher = -1;
  }
  std::string log = sshd.Log();
  while (CountOf(log, needle) < count && !deadline.Passed()) {
    // Without a watch (no inotify here), look again every 50 ms.
    pollfd ready = {watcher, POLLIN, 0};
    int wait = watcher >= 0 ? static_cast<int>(deadline.RemainingMilliseconds()) : 50;
    if (poll(&ready, watcher >= 0 ? 1 : 0, wait) > 0) {
      char events[4096];
      while (read(watcher, events, sizeof events) > 0) {
      }
    }
    log = sshd.Log();
  }
  if (watcher >= 0) close(watcher);
  return log;
}

class SshdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sshd_ = StartSshd();
    if (!sshd_->skipReason.empty()) GTEST_SKIP() << sshd_->skipReason;
    ASSERT_TRUE(sshd_->error.empty()) << sshd_->error;
    home_.TrustHost(sshd_->KnownHostsLine());
  }

  std::string System() const { return "127.0.0.1:" + sshd_->Port(); }
  ProcessResult Run(const std::string& command, double timeoutSeconds = 60) {
    return RunKarsode(home_, command, System(), sshd_->User(), sshd_->Password(), timeoutSeconds);
  }

  std::unique_ptr<Sshd> sshd_;
  TempHome home_;
};

}  // namespace sshdtest

#endif  // KARSODE_TESTS_SSHD_SSHD_FIXTURE_H
