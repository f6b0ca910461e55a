// karsode over a slow, jittery and lossy link: hundreds of runs against our own test host and
// against OpenSSH's sshd, each of which must end with the expected report. The link is made by
// tests/link/slow-link between two network namespaces of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace {

using testsupport::ParseAssignments;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunProcess;

const char kSuccess[] = "Command ran successfully";
const char kFailingCommand[] = "echo one >&2; echo two >&2; exit 3";
const char kFailingReport[] =
    "Run Command failed with return code 6013\none\ntwo\nCommand exited with status 3.\n";
// Runs at once: enough to keep the soak within a few minutes, few enough that the link's round
// trip does not grow much with the load they make.
const int kParallelRuns = 6;
// A client that fails every run would otherwise keep the soak going far past its time-out: after
// this many failures no further runs are started, and the ones seen are reported.
const size_t kEnoughFailures = 10;

// The two namespaces and the filter between them; removed, with every process in them, when the
// test ends, however it ends.
class SlowLink {
 public:
  SlowLink(const std::string& delay, const std::string& loss) : owner_(std::to_string(getpid())) {
    ProcessResult r = RunProcess({SLOW_LINK_PATH, "up", owner_, "--delay", delay, "--loss", loss});
    if (r.exitStatus == 77) {
      skipReason_ = r.err;
      return;
    }
    up_ = true;
    if (r.exitStatus != 0) {
      failure_ = "slow-link up failed: " + r.err;
      return;
    }
    std::map<std::string, std::string> values = ParseAssignments(r.out);
    clientNamespace_ = values["LINK_CLIENT_NS"];
    hostNamespace_ = values["LINK_HOST_NS"];
    hostAddress_ = values["LINK_HOST_ADDRESS"];
    if (clientNamespace_.empty() || hostNamespace_.empty() || hostAddress_.empty())
      failure_ = "slow-link up printed no addresses: " + r.out;
  }
  ~SlowLink() {
    if (up_) RunProcess({SLOW_LINK_PATH, "down", owner_});
  }

  const std::string& skipReason() const { return skipReason_; }
  const std::string& failure() const { return failure_; }
  const std::string& hostAddress() const { return hostAddress_; }
  std::vector<std::string> inClient() const {
    return {IpTool(), "netns", "exec", clientNamespace_};
  }
  std::vector<std::string> inHost() const { return {IpTool(), "netns", "exec", hostNamespace_}; }

  bool Set(const std::string& delay, const std::string& loss, std::string* failure) const {
    ProcessResult r = RunProcess({SLOW_LINK_PATH, "set", owner_, "--delay", delay, "--loss", loss});
    if (r.exitStatus != 0) *failure = "slow-link set failed: " + r.err;
    return r.exitStatus == 0;
  }
  // The median time of a TCP connect to the host side, in milliseconds: one round trip.
  std::string RoundTrip(int port) const {
    ProcessResult r = RunProcess({SLOW_LINK_PATH, "rtt", owner_, std::to_string(port)});
    std::string text = r.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return r.exitStatus == 0 ? text : "unknown";
  }

 private:
  static std::string IpTool() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
      if (access(path, X_OK) == 0) return path;
    }
    return "ip";
  }

  std::string owner_;
  bool up_ = false;
  std::string skipReason_;
  std::string failure_;
  std::string clientNamespace_;
  std::string hostNamespace_;
  std::string hostAddress_;
};

// OpenSSH's sshd, from the fixture, started inside the host namespace so that it listens on the
// host side of the link.
class LinkedSshd {
 public:
  LinkedSshd(const SlowLink& link) {
    char pattern[] = "/tmp/karsode-sshd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      failure_ = "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    std::vector<std::string> argv = link.inHost();
    argv.insert(argv.end(), {SSHD_FIXTURE_PATH, "start", dir_, "--listen", "127.0.0.1",
                             "--config-line", "ListenAddress " + link.hostAddress()});
    ProcessResult started = RunProcess(argv);
    if (started.exitStatus == 77) {
      skipReason_ = started.err;
      return;
    }
    if (started.exitStatus != 0) {
      failure_ = "sshd-fixture start failed: " + started.err;
      return;
    }
    env_ = ParseAssignments(ReadFile(dir_ + "/env"));
    if (env_.count("SSHD_PORT") == 0) failure_ = "no SSHD_PORT in env";
  }
  ~LinkedSshd() {
    if (dir_.empty()) return;
    RunProcess({SSHD_FIXTURE_PATH, "stop", dir_});
    // Still the empty folder made here when the fixture turned the start down before marking it.
    rmdir(dir_.c_str());
  }

  const std::string& skipReason() const { return skipReason_; }
  const std::string& failure() const { return failure_; }
  int port() const {
    return static_cast<int>(std::strtol(env_.at("SSHD_PORT").c_str(), nullptr, 10));
  }
  std::string user() const { return env_.at("SSHD_USER"); }
  std::string password() const { return env_.at("SSHD_PASSWORD"); }
  std::string hostKey() const { return env_.at("SSHD_HOSTKEY_PUB"); }
  std::string log() const { return ReadFile(dir_ + "/sshd.log"); }

 private:
  std::string dir_;
  std::map<std::string, std::string> env_;
  std::string skipReason_;
  std::string failure_;
};

struct Target {
  const char* name;
  std::string system;
  std::string user;
  std::string password;
  const testsupport::TempHome* home;
};

struct Phase {
  const char* name;
  const char* delay;  // each way, as wirefilter takes it
  const char* loss;   // per cent, each way
  int runsPerTargetAndCommand;
};

// What each phase is there to catch.
const Phase kPhases[] = {
    // A round trip of about 50 ms that varies by +-10 ms: the host's packets arrive apart and in
    // ever different groupings, so every wait of the client sees "not there yet" many times, and
    // a step that takes that for a failure, or that misses a packet already read, shows here.
    {"50 ms +- 10 ms", "25+5", "0", 100},
    // Lost packets: retransmissions stretch single waits to a second or more, which catches a
    // wait that gives up too early (such a client fails here with 4019 and no messages).
    {"50 ms +- 10 ms, 3% loss", "25+5", "3", 15},
    {"50 ms, 2% loss", "25", "2", 15},
};

struct Job {
  const Phase* phase;
  const Target* target;
  const char* command;
  const char* expectedOut;
  int expectedExit;
};

std::string Describe(const Job& job, const ProcessResult& r) {
  std::ostringstream text;
  text << job.phase->name << ", " << job.target->name << ", `" << job.command << "`: exit "
       << r.exitStatus << (r.timedOut ? " (timed out)" : "") << " after " << r.seconds
       << " s\n  standard output: " << r.out << "\n  standard error: " << r.err;
  return text.str();
}

// The runs of one phase: commands and hosts interleaved, so that each sees the link under the same
// load.
std::vector<Job> PhaseJobs(const Phase& phase, const std::vector<Target>& targets) {
  std::vector<Job> jobs;
  for (int i = 0; i < phase.runsPerTargetAndCommand; ++i) {
    for (const Target& target : targets) {
      jobs.push_back({&phase, &target, "true", kSuccess, 0});
      jobs.push_back({&phase, &target, kFailingCommand, kFailingReport, 4});
    }
  }
  return jobs;
}

// Runs `jobs`, kParallelRuns at a time, from the client side of `link`; adds a description of each
// run that did not give the expected report to `failures` and starts no further runs once it holds
// kEnoughFailures. Answers how long each run took.
std::vector<double> RunJobs(const std::vector<Job>& jobs, const SlowLink& link,
                            std::vector<std::string>* failures) {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::vector<double> seconds;
  std::vector<std::thread> workers;
  for (int w = 0; w < kParallelRuns; ++w) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < jobs.size(); i = next++) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (failures->size() >= kEnoughFailures) return;
        }
        const Job& job = jobs[i];
        // The set-up bound is 30 s; a run that takes longer than 90 s has hung.
        ProcessResult r =
            testhost::RunKarsode(*job.target->home, job.command, job.target->system,
                                 job.target->user, job.target->password, 90, link.inClient());
        bool ok = !r.timedOut && r.out == job.expectedOut && r.err.empty() &&
                  r.exitStatus == job.expectedExit;
        std::lock_guard<std::mutex> lock(mutex);
        seconds.push_back(r.seconds);
        if (!ok) failures->push_back(Describe(job, r));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return seconds;
}

// Records how many runs a phase made and how long they took, for the test's report.
void RecordTimes(const Phase& phase, std::vector<double> seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  testing::Test::RecordProperty(std::string("runs, ") + phase.name,
                                static_cast<int>(seconds.size()));
  testing::Test::RecordProperty(std::string("median seconds, ") + phase.name,
                                std::to_string(seconds[seconds.size() / 2]));
  testing::Test::RecordProperty(std::string("longest seconds, ") + phase.name,
                                std::to_string(seconds.back()));
}

TEST(SlowLink, EveryRunOverASlowLossyLinkGivesTheExpectedReport) {
  SlowLink link("25+5", "0");
  if (!link.skipReason().empty()) GTEST_SKIP() << link.skipReason();
  ASSERT_EQ(link.failure(), "");

  testhost::HostOptions options;
  options.listen = link.hostAddress();
  options.wrapper = link.inHost();
  testhost::TestHost testHost(options);
  ASSERT_EQ(testHost.failure(), "");
  LinkedSshd sshd(link);
  if (!sshd.skipReason().empty()) GTEST_SKIP() << sshd.skipReason();
  ASSERT_EQ(sshd.failure(), "");

  testsupport::TempHome home;
  std::string sshdSystem = link.hostAddress() + ":" + std::to_string(sshd.port());
  home.WriteFile(".ssh/known_hosts", testHost.knownHostsLine() + "\n[" + link.hostAddress() + "]:" +
                                         std::to_string(sshd.port()) + " " + sshd.hostKey() + "\n");
  RecordProperty("round trip ms, 50 +- 10", link.RoundTrip(sshd.port()));

  const std::vector<Target> targets = {
      {"karsode-testhost", testHost.system(), testHost.user(), testHost.password(), &home},
      {"OpenSSH sshd", sshdSystem, sshd.user(), sshd.password(), &home},
  };

  std::vector<std::string> failures;
  int total = 0;
  for (const Phase& phase : kPhases) {
    if (failures.size() >= kEnoughFailures) break;
    SCOPED_TRACE(phase.name);
    std::string failure;
    ASSERT_TRUE(link.Set(phase.delay, phase.loss, &failure)) << failure;
    std::vector<double> seconds = RunJobs(PhaseJobs(phase, targets), link, &failures);
    total += static_cast<int>(seconds.size());
    RecordTimes(phase, std::move(seconds));
  }

  EXPECT_EQ(failures.size(), 0U) << failures.size() << " of " << total
                                 << " runs did not give the expected report";
  for (size_t i = 0; i < failures.size() && i < 10; ++i) ADD_FAILURE() << failures[i];
  if (!failures.empty()) {
    std::string log = sshd.log();
    ADD_FAILURE() << "sshd's log, last part:\n"
                  << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  }
}

}  // namespace
