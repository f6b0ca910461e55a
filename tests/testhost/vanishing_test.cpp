// The slow cases: hosts that stop answering. karsode must give up on its own, within its bounds,
// and say that the host could not be reached or was lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace testhost {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* const CommunicationsError =
    "Connection attempt failed failed with return code 4019: A communications error occurred.\n";

// ---- Set-up that never completes ----

struct SilentCase {
  const char* name;
  const char* fault;
  const char* auth;
  // What the host logs as it falls silent: the run got that far, and no other fault ended it.
  const char* faultLog;
};

const SilentCase SilentCases[] = {
    {"no banner", "silent-banner", "both", "silent before the banner\n"},
    {"stalled key exchange", "stall-kex", "both", "silent after the banner\n"},
    // No answer to the password is a host that stopped talking, not a refusal.
    {"stalled password sign-on", "stall-auth", "password", "silent after the password\n"},
    {"stalled keyboard-interactive sign-on", "stall-auth", "keyboard-interactive",
     "silent after the keyboard-interactive request\n"},
};

// Each case waits out the whole bound, so they wait side by side rather than one after another.
TEST(TestHost, SilentHostsEndWithinTheSetUpBound) {
  struct Run {
    std::unique_ptr<TestHost> host;
    testsupport::TempHome home;
    std::future<testsupport::ProcessResult> result;
  };
  std::vector<Run> runs(std::size(SilentCases));
  for (size_t i = 0; i < runs.size(); ++i) {
    HostOptions options;
    options.fault = SilentCases[i].fault;
    options.auth = SilentCases[i].auth;
    runs[i].host = std::make_unique<TestHost>(options);
    ASSERT_EQ(runs[i].host->failure(), "") << SilentCases[i].name;
    runs[i].home.TrustHost(runs[i].host->knownHostsLine());
  }
  for (Run& run : runs) {
    run.result = std::async(std::launch::async, [&run] {
      return RunKarsode(run.home, "true", run.host->system(), run.host->user(),
                        run.host->password(), 120);
    });
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(SilentCases[i].name);
    testsupport::ProcessResult r = runs[i].result.get();
    RecordProperty(std::string("seconds, ") + SilentCases[i].name, std::to_string(r.seconds));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, CommunicationsError);
    EXPECT_EQ(r.exitStatus, 4);
    // The bound is about 30 s: well past it is a hang.
    EXPECT_LT(r.seconds, 60);
    // The host went quiet where the case says, so the run ended for that silence and not for
    // anything before it.
    EXPECT_EQ(runs[i].host->faultLog(), SilentCases[i].faultLog);
  }
}

// ---- A host that stops answering while the command runs ----

// The server process freezes after the first output, but its kernel still acknowledges every
// packet, so TCP alone never sees a problem.
TEST(TestHost, HostFrozenMidCommandIsNoticed) {
  HostOptions options;
  options.fault = "freeze-mid-command";
  TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  testsupport::ProcessResult r = RunKarsode(home, "echo started >&2; sleep 600", host.system(),
                                            host.user(), host.password(), 200);
  RecordProperty("seconds", std::to_string(r.seconds));
  EXPECT_FALSE(r.timedOut) << "karsode never noticed that the host stopped answering";
  EXPECT_LT(r.seconds, 120);
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_THAT(r.out, StartsWith("Run Command failed with return code 4019\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("[Cc]onnection.*lost"));
}

// ServerAliveInterval 2 with ServerAliveCountMax 2 gives a frozen host 6 s, far inside the
// client's own 30 s. Two runs at once, each against a host of its own that freezes: once the run
// with the settings has ended, as a lost connection, the run without them is still waiting, and
// so ends by the stop signal sent then. Both wait through the same load, so that a busy machine
// slows both and does not turn the one into the other.
TEST(TestHost, ServerAliveSettingsEndAFrozenRunSooner) {
  const struct {
    const char* config;
    const char* firstLine;
    const char* expected;
  } rows[] = {
      {"ServerAliveInterval 2\nServerAliveCountMax 2\n",
       "Run Command failed with return code 4019\n", "[Cc]onnection.*lost"},
      {"", "Run Command failed with return code 6013\n", "stopped by signal TERM"},
  };
  // One run of karsode against a frozen host, for each row.
  struct Run {
    std::unique_ptr<TestHost> host;
    std::unique_ptr<testsupport::TempHome> home;
    std::string output;
    int pid = -1;
    int status = 0;
    // Whether karsode has ended; reaps it when it has.
    bool Ended() {
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) pid = -1;
      return pid <= 0;
    }
    ~Run() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  };
  Run runs[2];
  for (int i = 0; i < 2; ++i) {
    Run& run = runs[i];
    HostOptions options;
    options.fault = "freeze-mid-command";
    run.host = std::make_unique<TestHost>(options);
    ASSERT_EQ(run.host->failure(), "");
    run.home = std::make_unique<testsupport::TempHome>();
    run.home->TrustHost(run.host->knownHostsLine());
    run.home->WriteFile(".ssh/config", rows[i].config);
    run.output = run.home->path() + "/output";
    run.pid =
        testsupport::StartProcess({KARSODE_PATH, "echo started >&2; sleep 600", run.host->system(),
                                   run.host->user(), run.host->password()},
                                  {{"HOME", run.home->path()}}, run.output);
    ASSERT_GT(run.pid, 0);
  }
  Run& sooner = runs[0];
  Run& later = runs[1];
  // The run with the settings ends by itself; the bound only keeps a run that never ends from
  // holding the test for ever.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!sooner.Ended() || later.host->faultLog().empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the run with the settings never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(later.Ended()) << "the run without the settings ended as soon";
  kill(later.pid, SIGTERM);
  while (!later.Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].config);
    EXPECT_EQ(runs[i].host->faultLog(), "froze after output\n");
    EXPECT_TRUE(WIFEXITED(runs[i].status) && WEXITSTATUS(runs[i].status) == 4);
    const std::string out = testsupport::ReadFile(runs[i].output);
    EXPECT_THAT(out, StartsWith(rows[i].firstLine));
    EXPECT_THAT(out, ::testing::ContainsRegex(rows[i].expected));
  }
}

// ---- A host that vanishes from the network while the command runs ----

const char* FindIp() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

const char* FindNft() {
  for (const char* path : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

bool Run(const std::vector<std::string>& argv, std::string* failure) {
  testsupport::ProcessResult r = testsupport::RunProcess(argv, {});
  if (r.exitStatus == 0) return true;
  std::string line;
  for (const std::string& a : argv) line += a + " ";
  *failure = line + "failed: " + r.err;
  return false;
}

// Two network namespaces of the test's own, joined by a veth pair with a private /30. Nothing in
// them reaches any other network, so the same addresses serve every test running at once.
class NamespacePair {
 public:
  static constexpr const char* ClientAddress = "10.213.0.1";
  static constexpr const char* HostAddress = "10.213.0.2";

  explicit NamespacePair(const char* ip) : ip_(ip) {
    RemoveStale();
    std::string tag = std::to_string(getpid());
    client_ = "karsode-c" + tag;
    host_ = "karsode-h" + tag;
    std::string clientLink = "ksc" + tag;
    hostLink_ = "ksh" + tag;
    ready_ = Run({ip_, "netns", "add", client_}, &failure_) &&
             Run({ip_, "netns", "add", host_}, &failure_) &&
             Run({ip_, "link", "add", clientLink, "netns", client_, "type", "veth", "peer", "name",
                  hostLink_, "netns", host_},
                 &failure_) &&
             Run({ip_, "-n", client_, "address", "add", std::string(ClientAddress) + "/30", "dev",
                  clientLink},
                 &failure_) &&
             Run({ip_, "-n", host_, "address", "add", std::string(HostAddress) + "/30", "dev",
                  hostLink_},
                 &failure_) &&
             Run({ip_, "-n", client_, "link", "set", clientLink, "up"}, &failure_) &&
             Run({ip_, "-n", host_, "link", "set", hostLink_, "up"}, &failure_);
  }

  ~NamespacePair() {
    std::string ignored;
    Run({ip_, "netns", "delete", host_}, &ignored);
    Run({ip_, "netns", "delete", client_}, &ignored);
  }

  bool ready() const { return ready_; }
  const std::string& failure() const { return failure_; }
  std::vector<std::string> inClient() const { return {ip_, "netns", "exec", client_}; }
  std::vector<std::string> inHost() const { return {ip_, "netns", "exec", host_}; }

  // Whether every byte the host sent on its connections from `port` has been acknowledged by the
  // client side (ss's Send-Q of 0), so that nothing of it is still on the way when the host
  // vanishes. False while the host has no connection there.
  bool HostSentEverything(int port) const {
    testsupport::ProcessResult r =
        testsupport::RunProcess({ip_, "netns", "exec", host_, "ss", "-tnH", "state", "established",
                                 "( sport = :" + std::to_string(port) + " )"},
                                {});
    bool any = false;
    for (const std::string& line : Lines(r.out)) {
      // Recv-Q, Send-Q, local and peer address: the state is left out with a state filter.
      std::istringstream fields(line);
      std::string received, unacknowledged;
      if (!(fields >> received >> unacknowledged)) continue;
      if (unacknowledged != "0") return false;
      any = true;
    }
    return r.exitStatus == 0 && any;
  }

  // The host stops answering: every packet to or from it is dropped, while the link stays up,
  // so the client sees silence rather than an error. Without nftables, the link goes down.
  bool Vanish(const char* nft, std::string* failure) const {
    if (nft != nullptr) {
      const char* const dropEverything =
          "add table inet vanish; "
          "add chain inet vanish in { type filter hook input priority 0; policy drop; }; "
          "add chain inet vanish out { type filter hook output priority 0; policy drop; }";
      return Run({ip_, "netns", "exec", host_, nft, dropEverything}, failure);
    }
    return Run({ip_, "-n", host_, "link", "set", hostLink_, "down"}, failure);
  }

 private:
  // Namespaces left by a test that was killed before it could clean up: ours by their name, and
  // their test process gone.
  void RemoveStale() const {
    testsupport::ProcessResult list = testsupport::RunProcess({ip_, "netns", "list"}, {});
    std::regex ours("^(karsode-[ch]([0-9]+))( .*)?$");
    std::string ignored;
    for (const std::string& line : Lines(list.out)) {
      std::smatch match;
      if (!std::regex_match(line, match, ours)) continue;
      pid_t pid = static_cast<pid_t>(std::stol(match[2].str()));
      if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
        Run({ip_, "netns", "delete", match[1].str()}, &ignored);
    }
  }

  const char* ip_;
  std::string client_;
  std::string host_;
  std::string hostLink_;
  bool ready_ = false;
  std::string failure_;
};

TEST(TestHost, HostVanishingMidCommandIsNoticed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
  const char* ip = FindIp();
  if (ip == nullptr) GTEST_SKIP() << "iproute2's ip is not installed";
  NamespacePair namespaces(ip);
  if (!namespaces.ready())
    GTEST_SKIP() << "cannot create network namespaces: " << namespaces.failure();

  HostOptions options;
  options.listen = NamespacePair::HostAddress;
  options.wrapper = namespaces.inHost();
  TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  std::string marker = home.path() + "/running";
  std::string command = "echo > " + marker + "; sleep 600";
  auto run = std::async(std::launch::async, [&] {
    return RunKarsode(home, command, host.system(), host.user(), host.password(), 200,
                      namespaces.inClient());
  });

  // The command has started, and everything the host sent until then (the answer to the exec
  // request above all) has reached the client side: from here on the session is in the quiet of
  // a long command.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  struct stat info {};
  auto started = [&] {
    return stat(marker.c_str(), &info) == 0 && namespaces.HostSentEverything(host.port());
  };
  while (!started() && std::chrono::steady_clock::now() < deadline &&
         run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
  }
  ASSERT_TRUE(started()) << "the command never started, or the host's answers never arrived";

  std::string failure;
  ASSERT_TRUE(namespaces.Vanish(FindNft(), &failure)) << failure;
  auto vanished = std::chrono::steady_clock::now();
  testsupport::ProcessResult r = run.get();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - vanished).count();
  RecordProperty("seconds", std::to_string(seconds));

  EXPECT_FALSE(r.timedOut) << "karsode never noticed that the host was gone";
  EXPECT_LT(seconds, 120);
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_THAT(r.out, StartsWith("Run Command failed with return code 4019\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("[Cc]onnection.*lost"));
}

}  // namespace
}  // namespace testhost
