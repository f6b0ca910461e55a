// karsode through a proxy: a ProxyCommand of the test's own that relays to a loopback sshd, and
// ProxyJump through jump sshds into a network namespace that the test makes, whose target sshd is
// on the namespace's own loopback and can be reached only through them.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sshd/sshd_fixture.h"
#include "tests/support/log_socket.h"

namespace {

using namespace sshdtest;

const char kSuccess[] = "Command ran successfully";

std::string FailureLine(int code, const std::string& text) {
  return "Connection attempt failed failed with return code " + std::to_string(code) + ": " + text +
         "\n";
}
const std::string kHostNotThere = FailureLine(4012, "Madrel system inactive or does not exist.");
const std::string kCommunications = FailureLine(4019, "A communications error occurred.");
const std::string kConfiguration = FailureLine(4001, "A configuration error has occurred.");
const std::string kSecurity = FailureLine(4004, "A security error has occurred.");

// Sleeps that only this test starts: their durations name the test's process.
std::string Sleeper() { return "sleep 4322." + std::to_string(getpid()); }
std::string ProxySleeper() { return "sleep 4323." + std::to_string(getpid()); }

// A relay from standard input and output to HOST PORT (bash's /dev/tcp), which says something on
// its error output and leaves a child sleeping (the command SLEEPER), as a proxy with helpers of
// its own would; with a fourth argument, it writes its process id to that file first.
const char kRelay[] =
    "if [ -n \"$4\" ]; then echo $$ > \"$4\"; fi\n"
    "exec 3<>\"/dev/tcp/$1/$2\" || exit 1\n"
    "echo \"relay: connected to $1 port $2\" >&2\n"
    "$3 &\n"
    "cat <&3 &\n"
    "exec cat >&3\n";

class ProxyCommandTest : public SshdTest {
 protected:
  void WriteConfig(const std::string& lines) {
    home_.WriteFile("relay", kRelay);
    home_.WriteFile(".ssh/config", lines);
    chmod((home_.sshDirectory() + "/config").c_str(), 0600);
  }
  std::string RelayCommand() const {
    return "ProxyCommand /bin/bash " + home_.path() + "/relay %h %p '" + Sleeper() + "'\n";
  }
};

TEST_F(ProxyCommandTest, SignsOnThroughARelayWhoseErrorOutputStaysItsOwn) {
  WriteConfig(RelayCommand());
  ProcessResult r = Run("echo ran");
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "") << "the relay's error output reached ours";
  EXPECT_EQ(testsupport::ProcessesStillRunning(Sleeper(), 10), std::vector<int>())
      << "the relay's child outlived the run";
}

// Each row: a proxy command that fails before the host's banner, and what karsode says.
struct FailingProxy {
  const char* why;
  const char* lines;
  std::string out;
};

class FailingProxyCommand : public ProxyCommandTest,
                            public ::testing::WithParamInterface<FailingProxy> {};

TEST_P(FailingProxyCommand, GivesItsCodeWithNothingOnOurErrorOutput) {
  WriteConfig(GetParam().lines);
  ProcessResult r = Run("true");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_EQ(r.err, "");
}

void PrintTo(const FailingProxy& row, std::ostream* out) { *out << row.why; }

INSTANTIATE_TEST_SUITE_P(
    Proxy, FailingProxyCommand,
    ::testing::Values(
        FailingProxy{"a proxy that exits at once", "ProxyCommand exit 0\n", kCommunications},
        FailingProxy{"a proxy that cannot be run", "ProxyCommand /nonexistent/proxy\n",
                     kCommunications},
        FailingProxy{"a proxy whose connection is refused",
                     "ProxyCommand echo 'connect to host x port 22: Connection refused' >&2\n",
                     kHostNotThere},
        FailingProxy{"a jump whose channel to the host fails",
                     "ProxyCommand echo 'channel 0: open failed: connect failed: No route to "
                     "host' >&2; echo 'stdio forwarding failed' >&2; exit 255\n",
                     kHostNotThere},
        FailingProxy{"a proxy that cannot resolve the name",
                     "ProxyCommand echo 'ssh: Could not resolve hostname x: Name or service not "
                     "known' >&2; exit 255\n",
                     kHostNotThere},
        FailingProxy{"a proxy that hangs up after its own complaint",
                     "ProxyCommand echo 'Permission denied (publickey).' >&2; exit 255\n",
                     kCommunications},
        FailingProxy{"a proxy that never answers: ConnectTimeout bounds the banner",
                     "ConnectTimeout 1\nProxyCommand exec sleep 600\n", kCommunications},
        FailingProxy{"ProxyCommand -: our output is the report", "ProxyCommand -\n",
                     kConfiguration}));

// PATH without ssh: the jump host cannot be reached, which is the configuration's fault.
TEST_F(ProxyCommandTest, AJumpHostWithoutSshInPathIsAConfigurationError) {
  WriteConfig("ProxyJump bastion\n");
  ProcessResult r = RunKarsode(home_, "true", System(), sshd_->User(), sshd_->Password(), 60, {},
                               {{"PATH", "/nonexistent"}});
  EXPECT_EQ(r.out, kConfiguration);
  EXPECT_EQ(r.err, "");
}

// A proxy that freezes during the command: the keepalives, which run over the proxy as over TCP,
// find the host gone, and the frozen proxy is ended all the same.
TEST_F(ProxyCommandTest, KeepalivesFindAFrozenProxyDuringTheCommand) {
  const std::string leader = home_.path() + "/leader";
  WriteConfig("ServerAliveInterval 1\nServerAliveCountMax 1\nProxyCommand /bin/bash " +
              home_.path() + "/relay %h %p '" + Sleeper() + "' " + leader + "\n");
  // The command says it runs where the test can see it, the host's user being another.
  const std::string running = "/tmp/karsode-proxy-running." + std::to_string(getpid());
  unlink(running.c_str());
  const std::string output = home_.path() + "/karsode.out";
  int pid = testsupport::StartProcess(
      {KARSODE_PATH, "touch " + running + "; sleep 60", System(), sshd_->User(), sshd_->Password()},
      {{"HOME", home_.path()}}, output);
  ASSERT_GT(pid, 0);
  const sshclient::Deadline started(30);
  while (access(running.c_str(), F_OK) != 0 && !started.Passed()) usleep(20000);
  ASSERT_EQ(access(running.c_str(), F_OK), 0) << "the command never started: " << ReadFile(output);
  unlink(running.c_str());
  // The proxy leads its own process group: all of it stops.
  const int group = std::stoi(ReadFile(leader));
  ASSERT_EQ(kill(-group, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
  EXPECT_EQ(ReadFile(output).rfind("Run Command failed with return code 4019\n", 0), 0U)
      << ReadFile(output);
  EXPECT_EQ(testsupport::ProcessesStillRunning(Sleeper(), 10), std::vector<int>())
      << "the frozen proxy's child outlived the run";
}

// A stop signal while the proxy runs ends the run, and the proxy with everything it started.
TEST_F(ProxyCommandTest, AStopSignalDuringSetUpEndsTheProxyToo) {
  const std::string ready = home_.path() + "/ready";
  WriteConfig("ProxyCommand " + Sleeper() + " & echo started > " + ready + "; exec " +
              ProxySleeper() + "\n");
  const std::string output = home_.path() + "/karsode.out";
  int pid =
      testsupport::StartProcess({KARSODE_PATH, "true", System(), sshd_->User(), sshd_->Password()},
                                {{"HOME", home_.path()}}, output);
  ASSERT_GT(pid, 0);
  // Until the proxy has started (bounded, so that a run that never gets there fails the test).
  const sshclient::Deadline started(30);
  while (access(ready.c_str(), F_OK) != 0 && !started.Passed()) usleep(20000);
  EXPECT_EQ(access(ready.c_str(), F_OK), 0) << "the proxy never started";
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "karsode did not end by itself on SIGTERM";
  EXPECT_EQ(testsupport::ProcessesStillRunning(Sleeper(), 10), std::vector<int>())
      << "the proxy's child outlived the run";
  EXPECT_EQ(testsupport::ProcessesStillRunning(ProxySleeper(), 10), std::vector<int>())
      << "the proxy outlived the run";
}

// A chain of jump hosts that comes back to a hop it has passed would start one jump ssh after
// another until set-up's time ran out: it is refused at once, before any ssh starts. Chains that
// end are left to run (here to a port where nothing listens).
TEST_F(ProxyCommandTest, AChainOfJumpHostsThatComesBackIsRefused) {
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "OpenSSH's ssh is not installed";
  const struct {
    const char* config;
    std::string out;
    const char* why;
  } rows[] = {
      {"Host *\n  ProxyJump bastion\n", kConfiguration,
       "Host * without !bastion: the hop jumps through itself"},
      {"Host *\n  ProxyJump 127.0.0.1:1\n", kConfiguration, "the same, the hop an address"},
      {"Host target\n  ProxyJump a\nHost a\n  ProxyJump b\nHost b\n  ProxyJump a,c\n",
       kConfiguration, "two hops that each jump through the other"},
      {"Host * !bastion\n  ProxyJump bastion\nHost bastion\n  HostName 127.0.0.1\n  Port 1\n",
       kHostNotThere, "Host * !bastion: the chain ends at the bastion"},
      {"Host target\n  ProxyJump a,a\nHost a\n  HostName 127.0.0.1\n  Port 1\n", kHostNotThere,
       "the same hop twice in a chain is no loop"},
  };
  for (const auto& row : rows) {
    WriteConfig(row.config);
    ProcessResult r = RunKarsode(home_, "true", "target", sshd_->User(), sshd_->Password(), 60);
    EXPECT_EQ(r.out, row.out) << row.why;
    EXPECT_EQ(r.err, "") << row.why;
  }
}

// The pids of the processes whose command line, each argument followed by a blank, holds `text`:
// end it with a blank to match whole arguments only.
std::vector<int> ProcessesWith(const std::string& text) {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string line = ReadFile(std::string("/proc/") + entry->d_name + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(text) != std::string::npos) pids.push_back(std::stoi(entry->d_name));
  }
  closedir(proc);
  return pids;
}

// A listening socket on loopback that takes connections and never says anything: a jump host
// that the jump ssh waits on for its banner.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // Whether a connection has come (it waits in the queue, unanswered).
  bool Connected() const {
    pollfd entry = {fd_, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// However karsode ends, SIGKILL included, what it started for set-up ends with it: a proxy
// command, a Match exec command, the jump ssh. Each row leaves its child waiting, then karsode
// is killed outright.
TEST_F(ProxyCommandTest, ChildrenEndWhenKarsodeIsKilled) {
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const std::string ready = home_.path() + "/ready";
  const std::string jump = "-p " + std::to_string(silent.port()) + " ";
  const struct {
    std::string config;
    std::string commandLine;  // what the child's command line holds, whole arguments
    bool jumpHost;
    const char* why;
  } rows[] = {
      {"ProxyCommand /bin/sh -c 'touch " + ready + "; exec " + Sleeper() + "'\n", Sleeper() + " ",
       false, "a proxy command"},
      {"Match exec \"touch " + ready + "; exec " + Sleeper() + "\"\n  Port 1\n", Sleeper() + " ",
       false, "a Match exec command"},
      {"Host target\n  HostName 127.0.0.1\n  ProxyJump 127.0.0.1:" + std::to_string(silent.port()) +
           "\n",
       jump, true, "the jump ssh, waiting for a jump host's banner"},
  };
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "OpenSSH's ssh is not installed";
  for (const auto& row : rows) {
    unlink(ready.c_str());
    WriteConfig(row.config);
    const std::string system = row.jumpHost ? "target" : System();
    // A karsode killed outright leaves the jump ssh's configuration folder behind: in the test's
    // own home, which goes with the test, rather than in /tmp.
    int pid =
        testsupport::StartProcess({KARSODE_PATH, "true", system, sshd_->User(), sshd_->Password()},
                                  {{"HOME", home_.path()}, {"TMPDIR", home_.path()}});
    ASSERT_GT(pid, 0);
    const sshclient::Deadline started(30);
    auto waiting = [&] {
      if (row.jumpHost) return silent.Connected() && !ProcessesWith(row.commandLine).empty();
      return access(ready.c_str(), F_OK) == 0 && !ProcessesWith(row.commandLine).empty();
    };
    while (!waiting() && !started.Passed()) usleep(20000);
    EXPECT_TRUE(waiting()) << row.why << ": the child never started";
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    const sshclient::Deadline gone(10);
    while (!ProcessesWith(row.commandLine).empty() && !gone.Passed()) usleep(20000);
    EXPECT_EQ(ProcessesWith(row.commandLine), std::vector<int>())
        << row.why << ": it outlived karsode";
  }
}

// ---- Jump hosts in a network namespace of the test's own ----

// A namespace holding the jump sshd on a veth address that the root namespace reaches, and the
// target sshd on the namespace's own loopback, which only the namespace reaches. Removed, with
// every process in it, when it goes.
class JumpNetwork {
 public:
  JumpNetwork() {
    if (getuid() != 0) {
      skip_ = "needs root to make a network namespace";
      return;
    }
    if (access(kIp, X_OK) != 0) {
      skip_ = "iproute2's ip is not installed";
      return;
    }
    if (access("/usr/bin/ssh", X_OK) != 0) {
      skip_ = "OpenSSH's ssh is not installed";
      return;
    }
    SweepStale();
    const long id = getpid();
    name_ = "karsode-pj" + std::to_string(id);
    outside_ = "kpo" + std::to_string(id);
    // A /30 of our own in 10.216.0.0/13, from the process id.
    const long block = (id % (1L << 19)) * 4;
    const std::string net =
        "10." + std::to_string(216 + block / 65536) + "." + std::to_string(block / 256 % 256) + ".";
    rootAddress_ = net + std::to_string(block % 256 + 1);
    address_ = net + std::to_string(block % 256 + 2);
    const std::vector<std::vector<std::string>> steps = {
        {kIp, "netns", "add", name_},
        {kIp, "-n", name_, "link", "set", "lo", "up"},
        {kIp, "link", "add", outside_, "type", "veth", "peer", "name", "inside", "netns", name_},
        {kIp, "addr", "add", rootAddress_ + "/30", "dev", outside_},
        {kIp, "link", "set", outside_, "up"},
        {kIp, "-n", name_, "addr", "add", address_ + "/30", "dev", "inside"},
        {kIp, "-n", name_, "link", "set", "inside", "up"},
    };
    for (const auto& step : steps) {
      ProcessResult r = RunProcess(step);
      if (r.exitStatus != 0) {
        failure_ = "ip failed: " + r.err;
        return;
      }
    }
  }
  ~JumpNetwork() {
    if (!name_.empty()) Remove(name_, outside_);
  }
  const std::string& skip() const { return skip_; }
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }
  // The jump sshd's address, which the root namespace reaches.
  const std::string& address() const { return address_; }

 private:
  static constexpr const char* kIp = "/usr/sbin/ip";
  static void Remove(const std::string& name, const std::string& outside) {
    for (const std::string& pid : Split(RunProcess({kIp, "netns", "pids", name}).out)) {
      kill(std::stoi(pid), SIGKILL);
    }
    RunProcess({kIp, "link", "del", outside});
    RunProcess({kIp, "netns", "del", name});
  }
  // The namespaces of test processes that are gone (killed midway, say), with what ran in them.
  static void SweepStale() {
    const std::string prefix = "karsode-pj";
    for (const std::string& word : Split(RunProcess({kIp, "netns", "list"}).out)) {
      if (word.rfind(prefix, 0) != 0) continue;
      const std::string id = word.substr(prefix.size());
      if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
      if (kill(std::stoi(id), 0) == 0 || errno != ESRCH) continue;
      Remove(word, "kpo" + id);
    }
  }
  static std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  }
  std::string skip_, failure_, name_, outside_, rootAddress_, address_;
};

// Watches the real user's home, the passwd entry's, for its .ssh being made, and the .ssh that is
// there for anything opened in it, while a run goes on.
class RealSshDirectoryWatch {
 public:
  RealSshDirectoryWatch() {
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr) return;
    home_ = entry->pw_dir;
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0) return;
    inotify_add_watch(fd_, home_.c_str(), IN_CREATE | IN_MOVED_TO);
    inotify_add_watch(fd_, (home_ + "/.ssh").c_str(),
                      IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CREATE | IN_MOVED_TO);
  }
  ~RealSshDirectoryWatch() {
    if (fd_ >= 0) close(fd_);
  }
  // What happened to .ssh so far: "" for nothing.
  std::string Touched() const {
    std::string touched;
    alignas(inotify_event) char buffer[8192];
    ssize_t got;
    while (fd_ >= 0 && (got = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
        const std::string name = event->len > 0 ? event->name : "";
        // In the home itself only .ssh counts; anything inside .ssh counts.
        if (event->wd != 1 || name == ".ssh") touched += home_ + "/.ssh " + name + "\n";
        at += sizeof(inotify_event) + event->len;
      }
    }
    return touched;
  }

 private:
  std::string home_;
  int fd_ = -1;
};

class JumpHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    network_ = std::make_unique<JumpNetwork>();
    if (!network_->skip().empty()) GTEST_SKIP() << network_->skip();
    ASSERT_EQ(network_->failure(), "");
    const std::string key = home_.path() + "/jump_key";
    ProcessResult made = RunProcess({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                                     "karsode jump test", "-f", key});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    jump_ = StartSshd({"--netns", network_->name(), "--listen", network_->address(),
                       "--authorized-key", key + ".pub"});
    if (!jump_->skipReason.empty()) GTEST_SKIP() << jump_->skipReason;
    ASSERT_EQ(jump_->error, "");
    target_ = StartSshd({"--netns", network_->name(), "--listen", "127.0.0.1"});
    ASSERT_EQ(target_->error, "");
    identity_ = "  IdentityFile " + key + "\n  IdentitiesOnly yes\n";
  }

  // The user's configuration: the target under the name "target", through `proxyJump` when not
  // empty, and the identity for the jump hosts.
  void WriteConfig(const std::string& proxyJump, const std::string& more = "") {
    std::string config = "Host target\n  HostName 127.0.0.1\n  Port " + target_->Port() + "\n";
    if (!proxyJump.empty()) config += "  ProxyJump " + proxyJump + "\n";
    config += "Host " + network_->address() + " 127.0.0.1\n" + identity_ + more;
    home_.WriteFile(".ssh/config", config);
    chmod((home_.sshDirectory() + "/config").c_str(), 0600);
  }
  std::string Jump() const {
    return jump_->User() + "@" + network_->address() + ":" + jump_->Port();
  }
  void TrustBoth() const {
    home_.TrustHost(target_->KnownHostsLine());
    home_.AddKnownHost("[" + network_->address() + "]:" + jump_->Port(),
                       jump_->env.at("SSHD_HOSTKEY_PUB"));
  }
  ProcessResult Run(const std::string& system) {
    return RunKarsode(home_, "echo ran", system, target_->User(), target_->Password(), 60, {},
                      {{"SSH_AUTH_SOCK", ""}});
  }

  std::unique_ptr<JumpNetwork> network_;
  TempHome home_;
  std::unique_ptr<Sshd> jump_, target_;
  std::string identity_;
};

TEST_F(JumpHostTest, ReachesAHostThatOnlyTheJumpHostReaches) {
  TrustBoth();
  WriteConfig(Jump());
  RealSshDirectoryWatch watch;
  ProcessResult r = Run("target");
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(watch.Touched(), "") << "the jump ssh went into the real user's .ssh";
  // The target saw the connection come from inside the namespace.
  EXPECT_NE(
      WaitForLogLines(*target_, "Accepted password for " + target_->User() + " from 127.0.0.1", 1)
          .find("from 127.0.0.1"),
      std::string::npos);
  // The jump host signed the jump ssh on with its key, never with the target's password.
  const std::string jumpLog = WaitForLogLines(*jump_, "Accepted publickey", 1);
  EXPECT_NE(jumpLog.find("Accepted publickey for " + jump_->User()), std::string::npos);
  EXPECT_EQ(jumpLog.find("password"), std::string::npos) << jumpLog;

  // Without the jump host the target is not there, neither at the namespace's address nor here.
  WriteConfig("");
  r = Run(network_->address() + ":" + target_->Port());
  EXPECT_EQ(r.out, kHostNotThere);
}

TEST_F(JumpHostTest, GoesThroughAChainOfTwoJumpHosts) {
  std::unique_ptr<Sshd> inner = StartSshd({"--netns", network_->name(), "--listen", "127.0.0.1",
                                           "--authorized-key", home_.path() + "/jump_key.pub"});
  ASSERT_EQ(inner->error, "");
  TrustBoth();
  home_.AddKnownHost("[127.0.0.1]:" + inner->Port(), inner->env.at("SSHD_HOSTKEY_PUB"));
  WriteConfig(Jump() + "," + inner->User() + "@127.0.0.1:" + inner->Port());
  ProcessResult r = Run("target");
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(WaitForLogLines(*inner, "Accepted publickey", 1).find("from 127.0.0.1"),
            std::string::npos)
      << "the second hop was not reached from inside the namespace";
}

// A hop that the configuration of a hop adds (the target jumps through "inner", and "inner"
// through the jump host) is checked against karsode's known_hosts files too, never against the
// passwd entry's home, which the jump ssh would read by itself.
TEST_F(JumpHostTest, AHopThatAHopsOwnConfigurationAddsUsesTheSameKnownHosts) {
  std::unique_ptr<Sshd> inner = StartSshd({"--netns", network_->name(), "--listen", "127.0.0.1",
                                           "--authorized-key", home_.path() + "/jump_key.pub"});
  ASSERT_EQ(inner->error, "");
  TrustBoth();
  home_.AddKnownHost("[127.0.0.1]:" + inner->Port(), inner->env.at("SSHD_HOSTKEY_PUB"));
  home_.WriteFile(".ssh/config",
                  "Host target\n  HostName 127.0.0.1\n  Port " + target_->Port() +
                      "\n  ProxyJump inner\nHost inner\n  HostName 127.0.0.1\n  Port " +
                      inner->Port() + "\n  User " + inner->User() + "\n  ProxyJump " + Jump() +
                      "\nHost inner " + network_->address() + "\n" + identity_);
  chmod((home_.sshDirectory() + "/config").c_str(), 0600);
  RealSshDirectoryWatch watch;
  ProcessResult r = Run("target");
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(watch.Touched(), "") << "the jump ssh went into the real user's .ssh";
  EXPECT_NE(WaitForLogLines(*inner, "Accepted publickey", 1).find("from 127.0.0.1"),
            std::string::npos)
      << "the inner hop was not reached through the jump host";
}

// The jump ssh never asks anybody anything, whatever the hop's configuration and karsode's
// environment say: here AddKeysToAgent ask with an agent to add to, and an askpass program that a
// desktop would show as a dialog, which the environment forces ssh to use.
TEST_F(JumpHostTest, TheJumpSshNeverAsks) {
  TrustBoth();
  WriteConfig(Jump(), "  AddKeysToAgent ask\n");
  const std::string asked = home_.path() + "/asked";
  const std::string askpass = home_.path() + "/askpass";
  home_.WriteFile("askpass", "#!/bin/sh\necho \"$*\" >> " + asked + "\necho yes\n");
  chmod(askpass.c_str(), 0755);
  const std::string socket = home_.path() + "/agent.sock";
  ProcessResult agent = RunProcess({"/usr/bin/ssh-agent", "-a", socket});
  const size_t at = agent.out.find("SSH_AGENT_PID=");
  ASSERT_NE(at, std::string::npos) << agent.out << agent.err;
  const int agentPid = std::stoi(agent.out.substr(at + 14));
  ProcessResult r =
      RunKarsode(home_, "echo ran", "target", target_->User(), target_->Password(), 60, {},
                 {{"SSH_AUTH_SOCK", socket},
                  {"SSH_ASKPASS", askpass},
                  {"SSH_ASKPASS_REQUIRE", "force"},
                  {"DISPLAY", ":0"}});
  kill(agentPid, SIGTERM);
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(asked), "") << "the jump ssh ran the askpass program";
}

// A jump host in quotes and a comment with a comma in it after the chain, as ssh takes them: its
// jump command goes through the shell, which takes the quotes off, and the comment is no hop.
TEST_F(JumpHostTest, TakesAQuotedHopAndACommentAsSshDoes) {
  TrustBoth();
  WriteConfig("\"bastion\" # the way in, then the target",
              "Host bastion\n  HostName " + network_->address() + "\n  Port " + jump_->Port() +
                  "\n  User " + jump_->User() + "\n" + identity_);
  ProcessResult r = Run("target");
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(WaitForLogLines(*jump_, "Accepted publickey", 1).find("Accepted publickey"),
            std::string::npos);
}

// What goes wrong on the way: the jump host's key unknown or changed, or the target not
// listening. A jump host's key is refused as the target's is, as a security error, and the log
// line names the hop and what the jump ssh said of its key.
TEST_F(JumpHostTest, AJumpHostWithAnUnknownOrChangedKeyIsRefusedAndNotAdded) {
  const std::string jumpName = "[" + network_->address() + "]:" + jump_->Port();
  const std::string jumpPattern = "\\[" + network_->address() + "\\]:" + jump_->Port();
  const struct {
    std::string jumpKnownHost;
    std::string said;
    const char* why;
  } rows[] = {
      {"", "No [A-Z0-9]+ host key is known for " + jumpPattern, "unknown"},
      {jumpName + " " + target_->env.at("SSHD_HOSTKEY_PUB"),
       "Host key for " + jumpPattern + " has changed.*; Offending [A-Z0-9]+ key in .*known_hosts:2",
       "changed"},
  };
  for (const auto& row : rows) {
    home_.WriteFile(".ssh/known_hosts", "");
    home_.TrustHost(target_->KnownHostsLine());
    if (!row.jumpKnownHost.empty())
      home_.WriteFile(".ssh/known_hosts",
                      target_->KnownHostsLine() + "\n" + row.jumpKnownHost + "\n");
    WriteConfig(Jump(), "  StrictHostKeyChecking no\n");
    const std::string before = ReadFile(home_.knownHostsPath());
    testsupport::LogSocket log(home_.path() + "/log");
    ASSERT_EQ(log.failure(), "");
    ProcessResult r =
        RunKarsode(home_, "echo ran", "target", target_->User(), target_->Password(), 60, {},
                   {{"SSH_AUTH_SOCK", ""}, {"KARSODE_LOG_SOCKET", log.path()}});
    EXPECT_EQ(r.out, kSecurity) << row.why;
    EXPECT_EQ(r.err, "") << row.why;
    EXPECT_EQ(ReadFile(home_.knownHostsPath()), before) << row.why;
    const std::vector<std::string> lines = log.Take();
    ASSERT_EQ(lines.size(), 1U) << row.why;
    EXPECT_TRUE(std::regex_search(
        lines[0], std::regex("karsode\\[[0-9]+\\]: Run failed with return code 4004: host key "
                             "of jump host " +
                             network_->address() + " refused by the jump ssh: .*" + row.said)))
        << row.why << ": " << lines[0];
  }
}

// karsode's home is HOME, the jump ssh's the passwd entry's (here /root, while the test's HOME is a
// home of its own): a hop's key that is only where ssh looks by default, in karsode's .ssh, is
// found there, for the first hop and for one that a hop's own configuration adds alike; and a
// relative Include, which ssh finds by HOME as karsode does, gives the jump ssh the hop's user.
// A hop's RevokedHostKeys under ~ is the file karsode's reader gives, as later OpenSSH (9.4)
// expands it; ssh 9.2 would look for a folder named "~" and refuse every key.
TEST_F(JumpHostTest, FindsAHopsDefaultKeyUnderKarsodesHome) {
  std::unique_ptr<Sshd> inner = StartSshd({"--netns", network_->name(), "--listen", "127.0.0.1",
                                           "--authorized-key", home_.path() + "/jump_key.pub"});
  ASSERT_EQ(inner->error, "");
  TrustBoth();
  home_.AddKnownHost("[127.0.0.1]:" + inner->Port(), inner->env.at("SSHD_HOSTKEY_PUB"));
  home_.WriteFile(".ssh/id_ed25519", ReadFile(home_.path() + "/jump_key"));
  chmod((home_.sshDirectory() + "/id_ed25519").c_str(), 0600);
  identity_ = "  IdentitiesOnly yes\n";
  home_.WriteFile("revoked", target_->env.at("SSHD_HOSTKEY_PUB") + "\n");
  home_.WriteFile(".ssh/jump.conf", "Host " + network_->address() + "\n  User " + jump_->User() +
                                        "\n  IdentitiesOnly yes\n");
  const struct {
    std::string config;
    Sshd* signsOn;
    size_t signedOn;  // how many times it has signed the jump ssh on after the row
    const char* why;
  } rows[] = {
      {"", jump_.get(), 1, "the first hop"},
      {"Host target\n  HostName 127.0.0.1\n  Port " + target_->Port() +
           "\n  ProxyJump inner\nHost inner\n  HostName 127.0.0.1\n  Port " + inner->Port() +
           "\n  User " + inner->User() + "\n  ProxyJump " + Jump() + "\nHost inner " +
           network_->address() + "\n" + identity_,
       inner.get(), 1, "a hop that a hop's own configuration adds"},
      {"Include jump.conf\nHost target\n  HostName 127.0.0.1\n  Port " + target_->Port() +
           "\n  ProxyJump " + network_->address() + ":" + jump_->Port() + "\n",
       jump_.get(), 3, "the hop's user from a relative Include"},
      {"Host target\n  HostName 127.0.0.1\n  Port " + target_->Port() + "\n  ProxyJump " + Jump() +
           "\nHost " + network_->address() +
           "\n  IdentitiesOnly yes\n  RevokedHostKeys ~/revoked\n",
       jump_.get(), 4, "a hop's revoked keys under ~, which ssh 9.2 takes as a relative path"},
  };
  for (const auto& row : rows) {
    WriteConfig(Jump());
    if (!row.config.empty()) {
      home_.WriteFile(".ssh/config", row.config);
      chmod((home_.sshDirectory() + "/config").c_str(), 0600);
    }
    RealSshDirectoryWatch watch;
    ProcessResult r = Run("target");
    EXPECT_EQ(r.out, kSuccess) << row.why;
    EXPECT_EQ(r.err, "") << row.why;
    EXPECT_EQ(watch.Touched(), "") << row.why << ": the jump ssh went into the real user's .ssh";
    const std::string accepted = "Accepted publickey for " + row.signsOn->User();
    EXPECT_GE(CountOf(WaitForLogLines(*row.signsOn, accepted, row.signedOn), accepted),
              row.signedOn)
        << row.why;
  }
}

// A line of a hop's configuration that the jump ssh would expand against the passwd entry's home,
// and that karsode cannot put right ahead of it, refuses the run with 4001 before any ssh starts
// (the ssh that PATH finds first here notes that it ran); the log line names the hop and the
// line. The same hop with its key given in full signs on through that ssh.
TEST_F(JumpHostTest, RefusesAHopsLineThatTheJumpSshWouldTakeUnderThePasswdHome) {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || home_.path() == entry->pw_dir) {
    GTEST_SKIP() << "needs HOME to be other than the passwd entry's home";
  }
  TrustBoth();
  const std::string ran = home_.path() + "/ssh-ran";
  ASSERT_EQ(mkdir((home_.path() + "/bin").c_str(), 0700), 0);
  home_.WriteFile("bin/ssh", "#!/bin/sh\necho ran >> " + ran + "\nexec /usr/bin/ssh \"$@\"\n");
  chmod((home_.path() + "/bin/ssh").c_str(), 0755);
  const char* path = getenv("PATH");
  const std::map<std::string, std::string> environment = {
      {"SSH_AUTH_SOCK", ""}, {"PATH", home_.path() + "/bin:" + (path != nullptr ? path : "")}};
  const std::string key = home_.path() + "/jump_key";
  const std::string inner = "Host target\n  HostName 127.0.0.1\n  Port " + target_->Port() +
                            "\n  ProxyJump inner\nHost inner\n  HostName 127.0.0.1\n  Port 2\n"
                            "  ProxyJump " +
                            Jump() + "\n";
  const struct {
    std::string config;
    std::string hop;
    std::string line;
    const char* why;
  } rows[] = {
      {"", network_->address(), "IdentityFile ~/jump_key", "a key under ~"},
      {"", network_->address(), "CertificateFile ~/jump_key-cert.pub", "a certificate"},
      {"", network_->address(), "IdentityAgent ~/agent.sock", "an agent socket"},
      {inner + "Host inner\n  IdentityFile ~/jump_key\n", "inner", "IdentityFile ~/jump_key",
       "a hop of the chain"},
      {inner + "Host " + network_->address() + "\n  IdentityFile ~/jump_key\n", network_->address(),
       "IdentityFile ~/jump_key", "a hop that a hop's own configuration adds"},
  };
  for (const auto& row : rows) {
    identity_ = "  IdentityFile " + key + "\n";
    if (row.config.empty()) {
      WriteConfig(Jump(), "  " + row.line + "\n");
    } else {
      home_.WriteFile(".ssh/config", row.config);
      chmod((home_.sshDirectory() + "/config").c_str(), 0600);
    }
    testsupport::LogSocket log(home_.path() + "/log");
    ASSERT_EQ(log.failure(), "");
    std::map<std::string, std::string> logged = environment;
    logged["KARSODE_LOG_SOCKET"] = log.path();
    ProcessResult r = RunKarsode(home_, "echo ran", "target", target_->User(), target_->Password(),
                                 60, {}, logged);
    EXPECT_EQ(r.out, kConfiguration) << row.why;
    EXPECT_EQ(r.err, "") << row.why;
    EXPECT_EQ(ReadFile(ran), "") << row.why << ": an ssh ran";
    const std::vector<std::string> lines = log.Take();
    ASSERT_EQ(lines.size(), 1U) << row.why;
    EXPECT_NE(lines[0].find("Run failed with return code 4001: jump host " + row.hop +
                            ": the jump ssh would expand \"" + row.line +
                            "\" against the passwd entry's home " + entry->pw_dir),
              std::string::npos)
        << row.why << ": " << lines[0];
  }
  WriteConfig(Jump(), "  IdentitiesOnly yes\n");
  ProcessResult r = RunKarsode(home_, "echo ran", "target", target_->User(), target_->Password(),
                               60, {}, environment);
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(ReadFile(ran), "ran\n") << "the jump ssh was not the one PATH finds first";
}

TEST_F(JumpHostTest, ATargetThatDoesNotListenIsNotThere) {
  TrustBoth();
  WriteConfig(Jump());
  const std::string user = target_->User(), password = target_->Password();
  target_.reset();
  ProcessResult r = RunKarsode(home_, "true", "target", user, password, 60);
  EXPECT_EQ(r.out, kHostNotThere);
  EXPECT_EQ(r.err, "");
}

}  // namespace
