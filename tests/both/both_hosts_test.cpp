// The cases that any sound SSH server shows the same way, run against both servers the tests have:
// OpenSSH's sshd (started by the sshd fixture, with a throwaway account) and our own test host.
// One table of host-key refusals and one of run outcomes, each row once for each server.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/both/other_host_key.h"
#include "tests/sshd/sshd_fixture.h"
#include "tests/support/karsode_run.h"
#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace {

using ::testing::HasSubstr;
using testsupport::ProcessResult;
using testsupport::RunKarsode;
using testsupport::TempHome;

const char* const SecurityError =
    "Connection attempt failed failed with return code 4004: A security error has occurred.\n";
const char* const ConfigurationError =
    "Connection attempt failed failed with return code 4001: A configuration error has "
    "occurred.\n";

// One server under test, listening on 127.0.0.1.
class Server {
 public:
  virtual ~Server() = default;
  // Empty when the server runs; otherwise why not.
  virtual std::string skipReason() const = 0;
  virtual std::string failure() const = 0;
  virtual std::string port() const = 0;
  virtual std::string user() const = 0;
  virtual std::string password() const = 0;
  // "ssh-ed25519 AAAA..."
  virtual std::string hostKey() const = 0;
  // Whether any password, by either method, has reached the server so far; called once after each
  // connection. Waits until the server has seen the end of every connection made to it, so that a
  // late log line is not missed.
  virtual bool PasswordReached(std::string* why) = 0;

  std::string system() const { return "127.0.0.1:" + port(); }
  std::string knownHostsLine() const { return "[127.0.0.1]:" + port() + " " + hostKey(); }
};

class OpenSshServer : public Server {
 public:
  OpenSshServer() : sshd_(sshdtest::StartSshd()) {}
  std::string skipReason() const override { return sshd_->skipReason; }
  std::string failure() const override { return sshd_->error; }
  std::string port() const override { return sshd_->Port(); }
  std::string user() const override { return sshd_->User(); }
  std::string password() const override { return sshd_->Password(); }
  std::string hostKey() const override { return sshd_->env.at("SSHD_HOSTKEY_PUB"); }

  // sshd logs each connection's start with the client's port, and its end (closed or
  // disconnected) with the same port: every connection made so far must have its own start and
  // its own end before the log counts.
  bool PasswordReached(std::string* why) override {
    ++connections_;
    const std::regex started("Connection from [0-9.]+ port ([0-9]+) on ");
    std::string log;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      log = sshd_->Log();
      std::set<std::string> open;
      int starts = 0;
      for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it) {
        open.insert((*it)[1].str());
        ++starts;
      }
      for (const std::string& line : testhost::Lines(log)) {
        if (line.find("Connection closed") == std::string::npos &&
            line.find("isconnect") == std::string::npos) {
          continue;
        }
        std::smatch port;
        if (std::regex_search(line, port, std::regex(" port ([0-9]+)"))) open.erase(port[1].str());
      }
      if (starts >= connections_ && open.empty()) break;
      if (std::chrono::steady_clock::now() > deadline) {
        *why = "sshd logged " + std::to_string(starts) + " of " + std::to_string(connections_) +
               " connections, and not the end of " + std::to_string(open.size()) + ":\n" + log;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    *why = log;
    return log.find("password") != std::string::npos ||
           log.find("keyboard-interactive") != std::string::npos ||
           log.find("Accepted") != std::string::npos;
  }

 private:
  std::unique_ptr<sshdtest::Sshd> sshd_;
  int connections_ = 0;
};

class TestHostServer : public Server {
 public:
  std::string skipReason() const override { return ""; }
  std::string failure() const override { return host_.failure(); }
  std::string port() const override { return std::to_string(host_.port()); }
  std::string user() const override { return host_.user(); }
  std::string password() const override { return host_.password(); }
  std::string hostKey() const override {
    const std::string& line = host_.knownHostsLine();
    return line.substr(line.find(' ') + 1);
  }
  // The test host writes each sign-on attempt to its log before it answers it.
  bool PasswordReached(std::string* why) override {
    *why = host_.authLog();
    return why->find("password_received=yes") != std::string::npos;
  }

 private:
  testhost::TestHost host_;
};

enum class ServerKind { kOpenSsh, kTestHost };

const char* NameOf(ServerKind kind) {
  return kind == ServerKind::kOpenSsh ? "OpenSsh" : "TestHost";
}
void PrintTo(ServerKind kind, std::ostream* out) { *out << NameOf(kind); }

std::unique_ptr<Server> StartServer(ServerKind kind) {
  if (kind == ServerKind::kOpenSsh) return std::make_unique<OpenSshServer>();
  return std::make_unique<TestHostServer>();
}

class BothHosts : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    server_ = StartServer(GetParam());
    if (!server_->skipReason().empty()) GTEST_SKIP() << server_->skipReason();
    ASSERT_EQ(server_->failure(), "");
  }
  std::unique_ptr<Server> server_;
};

TEST_P(BothHosts, UnknownOrChangedKeyIsRefusedBeforeAnyPassword) {
  Server& host = *server_;
  const std::string otherKey = OtherHostKey();
  ASSERT_FALSE(otherKey.empty());
  const std::string pattern = "[127.0.0.1]:" + host.port();
  const struct {
    std::string knownHosts;
    std::string config;
    std::string system;
    const char* why;
    const char* out = SecurityError;
  } rows[] = {
      {"", "", host.system(), "no known_hosts entry"},
      {pattern + " " + otherKey + "\n", "", host.system(), "changed key"},
      {"[127.0.0.1]:1 " + host.hostKey() + "\n", "", host.system(),
       "the key is listed, but for another port"},
      {"",
       "Host lax\n  HostName 127.0.0.1\n  Port " + host.port() + "\n  StrictHostKeyChecking no\n",
       "lax", "the user's configuration cannot relax the check"},
      // A known_hosts file that lists nothing leaves every host unknown, whatever
      // StrictHostKeyChecking says.
      {"",
       "Host lax\n  HostName 127.0.0.1\n  Port " + host.port() +
           "\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n",
       "lax", "nor an empty file in place of the user's"},
      {"", "Host *\n  StrictHostKeyChecking accept-new\n", host.system(), "nor add unknown keys"},
  };
  for (const auto& row : rows) {
    TempHome home;
    home.WriteFile(".ssh/known_hosts", row.knownHosts);
    if (!row.config.empty()) home.WriteFile(".ssh/config", row.config);
    ProcessResult result = RunKarsode(home, "true", row.system, host.user(), host.password());
    EXPECT_EQ(result.out, row.out) << row.why;
    EXPECT_EQ(result.exitStatus, 4) << row.why;
    EXPECT_EQ(result.err, "") << row.why;
    EXPECT_EQ(testsupport::ReadFile(home.knownHostsPath()), row.knownHosts)
        << row.why << ": never added";
    // A configuration refused before connecting reaches no host at all.
    if (row.out == ConfigurationError) continue;
    std::string log;
    EXPECT_FALSE(host.PasswordReached(&log)) << row.why << "\n" << log;
  }
}

TEST_P(BothHosts, RunOutcomes) {
  Server& host = *server_;
  TempHome home;
  home.TrustHost(host.knownHostsLine());
  const struct {
    const char* command;
    const char* out;
    int exitStatus;
    const char* why;
  } rows[] = {
      {"true", "Command ran successfully", 0, "success: the text alone, no line end"},
      {"echo first >&2; echo out; echo second >&2; exit 3",
       "Run Command failed with return code 6013\nfirst\nsecond\nCommand exited with status 3.\n",
       4, "error lines in order, standard output left out, then the status"},
      {"echo dropped; exit 1",
       "Run Command failed with return code 6013\nCommand exited with status 1.\n", 4,
       "standard output alone is not part of the report"},
      {"echo before >&2; kill -KILL $$",
       "Run Command failed with return code 6013\nbefore\nCommand was ended by signal KILL.\n", 4,
       "exit by signal"},
      {"printf '%s\\n' \"two  spaces\" 'it'\"'\"'s' '*' '$HOME' \"a\\\"b\" >&2; exit 1",
       "Run Command failed with return code 6013\ntwo  spaces\nit's\n*\n$HOME\na\"b\n"
       "Command exited with status 1.\n",
       4, "spaces, quotes, '*' and '$' reach the host's shell unchanged"},
      {"cat; echo read-to-end >&2; exit 2",
       "Run Command failed with return code 6013\nread-to-end\nCommand exited with status 2.\n", 4,
       "a command that reads its input sees the end of it at once"},
      {"printf 'red\\033[31m\\r\\n' >&2; exit 1",
       "Run Command failed with return code 6013\nred\\x1b[31m\nCommand exited with status 1.\n", 4,
       "control characters made visible, CR of CR LF dropped"},
  };
  for (const auto& row : rows) {
    ProcessResult result =
        RunKarsode(home, row.command, host.system(), host.user(), host.password(), 30);
    EXPECT_FALSE(result.timedOut) << row.why;
    EXPECT_EQ(result.out, row.out) << row.why;
    EXPECT_EQ(result.err, "") << row.why;
    EXPECT_EQ(result.exitStatus, row.exitStatus) << row.why;
  }
}

// ---- Stop signals ----

// Waits until `ready` holds, for at most `seconds`; whether it came to hold.
bool WaitUntil(const std::function<bool()>& ready, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether a live process runs `program` with `argument`, by the process table.
bool ProcessRuns(const std::string& program, const std::string& argument) {
  const std::string wanted = program + '\0' + argument + '\0';
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (testsupport::ReadFile(std::string("/proc/") + entry->d_name + "/cmdline") == wanted) {
      found = true;
    }
  }
  closedir(proc);
  return found;
}

// karsode started in the background, for a test that signals it while it runs. Its standard
// output and error go to one file.
class BackgroundKarsode {
 public:
  BackgroundKarsode(const TempHome& home, const std::string& command, const std::string& system,
                    const std::string& user, const std::string& password)
      : outputPath_(home.path() + "/karsode.out") {
    pid_ = testsupport::StartProcess({KARSODE_PATH, command, system, user, password},
                                     {{"HOME", home.path()}}, outputPath_);
  }
  ~BackgroundKarsode() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundKarsode(const BackgroundKarsode&) = delete;
  BackgroundKarsode& operator=(const BackgroundKarsode&) = delete;

  bool started() const { return pid_ > 0 || ended_; }
  pid_t pid() const { return pid_; }
  void Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
  }
  // Whether karsode has ended; reaps it when it has.
  bool Ended() {
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      ended_ = true;
    }
    return ended_;
  }
  // Waits for karsode to end by itself (at most `seconds`): its exit status, or -1 when it was
  // ended by a signal or did not end.
  int Wait(double seconds = 30) {
    if (!WaitUntil([&] { return Ended(); }, seconds)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string Output() const { return testsupport::ReadFile(outputPath_); }

 private:
  std::string outputPath_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

const struct {
  int number;
  const char* name;
} kStopSignals[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"}, {SIGHUP, "HUP"}, {SIGQUIT, "QUIT"}};

// A stop signal to karsode while the command runs goes on to the command: the host ends it, and
// karsode reports how, with exit status 4. The process table shows that the command is gone.
TEST_P(BothHosts, StopSignalEndsTheCommandToo) {
  Server& host = *server_;
  TempHome home;
  home.WriteFile(".ssh/known_hosts", host.knownHostsLine() + "\n");
  for (const auto& stop : kStopSignals) {
    // A length of sleep of its own, so that the process table tells this command from others.
    const std::string seconds = "47." + std::to_string(getpid()) + std::to_string(stop.number);
    BackgroundKarsode karsode(home, "echo started >&2; exec sleep " + seconds, host.system(),
                              host.user(), host.password());
    ASSERT_TRUE(karsode.started());
    ASSERT_TRUE(WaitUntil([&] { return ProcessRuns("sleep", seconds); })) << karsode.Output();
    karsode.Signal(stop.number);
    EXPECT_EQ(karsode.Wait(), 4) << stop.name;
    EXPECT_EQ(karsode.Output(), std::string("Run Command failed with return code 6013\nstarted\n") +
                                    "karsode was stopped by signal " + stop.name +
                                    "; the command was ended by signal " + stop.name + ".\n");
    EXPECT_FALSE(ProcessRuns("sleep", seconds)) << stop.name << ": the command still runs";
  }
}

// During set-up a stop signal ends the attempt at once, before anything runs on the host.
TEST(StopSignalTest, DuringSetUpEndsTheAttempt) {
  for (const auto& stop : kStopSignals) {
    testhost::HostOptions options;
    options.fault = "stall-kex";
    testhost::TestHost host(options);
    ASSERT_EQ(host.failure(), "");
    TempHome home;
    home.WriteFile(".ssh/known_hosts", host.knownHostsLine() + "\n");
    BackgroundKarsode karsode(home, "true", host.system(), host.user(), host.password());
    ASSERT_TRUE(karsode.started());
    ASSERT_TRUE(WaitUntil([&] { return !host.faultLog().empty(); }));
    karsode.Signal(stop.number);
    EXPECT_EQ(karsode.Wait(), 4) << stop.name;
    EXPECT_EQ(karsode.Output(),
              "Connection attempt failed failed with return code 4016: General API failure.\n")
        << stop.name;
  }
}

// A stop signal while a Match exec command of the user's configuration runs ends set-up as
// anywhere else in it: the command is killed and nothing is sent to the host.
TEST(StopSignalTest, DuringAMatchExecCommandEndsTheAttempt) {
  testhost::TestHost host;
  ASSERT_EQ(host.failure(), "");
  TempHome home;
  home.TrustHost(host.knownHostsLine());
  const std::string seconds = "53." + std::to_string(getpid());
  home.WriteFile(".ssh/config", "Match exec \"sleep " + seconds + "\"\n  Port 1\n");
  BackgroundKarsode karsode(home, "true", host.system(), host.user(), host.password());
  ASSERT_TRUE(karsode.started());
  ASSERT_TRUE(WaitUntil([&] { return ProcessRuns("sleep", seconds); })) << karsode.Output();
  karsode.Signal(SIGTERM);
  EXPECT_EQ(karsode.Wait(), 4);
  EXPECT_EQ(karsode.Output(),
            "Connection attempt failed failed with return code 4016: General API failure.\n");
  EXPECT_FALSE(ProcessRuns("sleep", seconds)) << "the Match exec command outlived the stop";
  EXPECT_EQ(host.authLog(), "") << "nothing may reach the host";
}

// A host that does not act on the signal request: karsode waits a short grace and says that the
// command may still be running. A second stop signal ends that grace at once: a command that ends
// right after it, well inside the grace, is not waited for. The test lets the command end when
// the row needs it to (once the host has the request, or after the second signal), so that a
// busy machine cannot move its end before the signal or past the grace.
TEST(StopSignalTest, HostThatDoesNotAnswer) {
  enum class CommandEnds { kNever, kOnceTheHostHasTheRequest, kAfterTheSecondSignal };
  const struct {
    CommandEnds ends;
    const char* lastLine;
    const char* why;
  } rows[] = {
      {CommandEnds::kNever,
       "karsode was stopped by signal TERM; the host did not say how the command ended: it may "
       "still be running.",
       "no answer within the grace"},
      {CommandEnds::kOnceTheHostHasTheRequest,
       "karsode was stopped by signal TERM; the command exited with status 0.",
       "the command ended by itself within the grace"},
      {CommandEnds::kAfterTheSecondSignal,
       "karsode was stopped by signal TERM; the host did not say how the command ended: it may "
       "still be running.",
       "a second signal ends the grace at once"},
  };
  for (const auto& row : rows) {
    testhost::HostOptions options;
    options.fault = "ignore-signals";
    testhost::TestHost host(options);
    ASSERT_EQ(host.failure(), "");
    TempHome home;
    home.WriteFile(".ssh/known_hosts", host.knownHostsLine() + "\n");
    // The command says it runs, then waits for the test; the host ends it with the connection.
    const std::string running = home.path() + "/running";
    const std::string go = home.path() + "/go";
    BackgroundKarsode karsode(
        home,
        "echo started >&2; touch " + running + "; while [ ! -e " + go + " ]; do sleep 0.05; done",
        host.system(), host.user(), host.password());
    ASSERT_TRUE(karsode.started());
    ASSERT_TRUE(WaitUntil([&] { return access(running.c_str(), F_OK) == 0; })) << row.why;
    karsode.Signal(SIGTERM);
    if (row.ends != CommandEnds::kNever) {
      ASSERT_TRUE(WaitUntil([&] { return host.faultLog() == "signal TERM\n"; })) << row.why;
    }
    // karsode takes the signal before anything it reads later: the command's end, which comes
    // only once `go` is there, cannot overtake it.
    if (row.ends == CommandEnds::kAfterTheSecondSignal) karsode.Signal(SIGTERM);
    if (row.ends != CommandEnds::kNever) home.WriteFile("go", "");
    EXPECT_EQ(karsode.Wait(), 4) << row.why;
    EXPECT_EQ(karsode.Output(), std::string("Run Command failed with return code 6013\nstarted\n") +
                                    row.lastLine + "\n")
        << row.why;
    EXPECT_EQ(host.faultLog(), "signal TERM\n") << row.why << ": the request reached the host";
  }
}

// ---- A paused run ----

// The kernel's count of how long karsode's connection to 127.0.0.1:`port` has received no data
// (ss's lastrcv), in milliseconds; -1 when there is no such connection.
long LastReceiveMilliseconds(int port) {
  ProcessResult r = testsupport::RunProcess(
      {"/usr/bin/ss", "-tinH", "state", "established", "dst", "127.0.0.1:" + std::to_string(port)});
  std::smatch match;
  if (!std::regex_search(r.out, match, std::regex("lastrcv:([0-9]+)"))) return -1;
  return std::stol(match[1].str());
}

// Longer than the client's silence limit of 30 s.
const long kPastTheSilenceLimit = 31000;

size_t KeepalivesAnswered(const testhost::TestHost& host) {
  std::string log = testsupport::ReadFile(host.stateDir() + "/requests.log");
  size_t count = 0;
  for (size_t at = log.find("keepalive\n"); at != std::string::npos;
       at = log.find("keepalive\n", at + 1)) {
    ++count;
  }
  return count;
}

// Stops karsode (SIGSTOP) until the kernel has counted more silence on its connection than the
// client's limit, then lets it go on. False when the silence never got that long.
bool PauseLongerThanTheSilenceLimit(BackgroundKarsode* karsode, int port) {
  karsode->Signal(SIGSTOP);
  bool silent = WaitUntil([&] { return LastReceiveMilliseconds(port) > kPastTheSilenceLimit; }, 90);
  karsode->Signal(SIGCONT);
  return silent;
}

// A job paused for longer than the silence limit (SIGSTOP, a frozen cgroup, a suspended machine)
// while the host is there all along: once it goes on, karsode asks the host for a sign of life
// instead of reading the pause as silence, and the run ends as the command ends.
TEST(PausedRunTest, GoesOnWhenTheHostWasThereAllAlong) {
  testhost::TestHost host;
  ASSERT_EQ(host.failure(), "");
  TempHome home;
  home.WriteFile(".ssh/known_hosts", host.knownHostsLine() + "\n");
  const std::string running = home.path() + "/running";
  const std::string go = home.path() + "/go";
  // The command may start before karsode has the host's answer to the exec request, and a pause
  // there is no pause of the run's watch. The end of the command's input, which karsode sends
  // once it has that answer, says that it watches the run.
  BackgroundKarsode karsode(home,
                            "echo started >&2; cat > /dev/null; touch " + running +
                                "; while [ ! -e " + go + " ]; do sleep 0.1; done",
                            host.system(), host.user(), host.password());
  ASSERT_TRUE(karsode.started());
  ASSERT_TRUE(WaitUntil([&] { return access(running.c_str(), F_OK) == 0; }));
  size_t asked = KeepalivesAnswered(host);
  ASSERT_TRUE(PauseLongerThanTheSilenceLimit(&karsode, host.port()));
  EXPECT_TRUE(WaitUntil([&] { return KeepalivesAnswered(host) > asked || karsode.Ended(); }))
      << "no sign of life was asked for after the pause";
  home.WriteFile("go", "");
  EXPECT_EQ(karsode.Wait(), 0);
  EXPECT_EQ(karsode.Output(), "Command ran successfully");
}

// A host that froze while karsode was paused is still found gone after the usual silence.
TEST(PausedRunTest, HostThatVanishedMeanwhileIsStillALostConnection) {
  testhost::HostOptions options;
  options.fault = "freeze-mid-command";
  testhost::TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  TempHome home;
  home.WriteFile(".ssh/known_hosts", host.knownHostsLine() + "\n");
  const std::string seconds = "90." + std::to_string(getpid());
  BackgroundKarsode karsode(home, "echo started >&2; exec sleep " + seconds, host.system(),
                            host.user(), host.password());
  ASSERT_TRUE(karsode.started());
  ASSERT_TRUE(WaitUntil([&] { return host.faultLog() == "froze after output\n"; }));
  ASSERT_TRUE(PauseLongerThanTheSilenceLimit(&karsode, host.port()));
  EXPECT_EQ(karsode.Wait(90), 4);
  EXPECT_EQ(karsode.Output(),
            "Run Command failed with return code 4019\nstarted\nThe connection to the host was "
            "lost.\n");
}

// ---- The caller's choices of signals, and signals after the command's end ----

// A stop signal that comes once the host has said how the command ended, while karsode waits
// for the rest of the output (a background process holds it open here, and the host never
// closes): the report is the command's own, and nothing is asked of the host.
TEST(StopSignalTest, AfterTheCommandsEndOnlyCutsTheWaitShort) {
  const struct {
    const char* command;
    int exitStatus;
    const char* out;
    const char* why;
  } rows[] = {
      {"true", 0, "Command ran successfully", "a command that succeeded is reported so"},
      {"echo started >&2; exit 5", 4,
       "Run Command failed with return code 6013\nstarted\nCommand exited with status 5.\n",
       "the exit status, not the stop"},
      {"echo going >&2; kill -KILL $$", 4,
       "Run Command failed with return code 6013\ngoing\nCommand was ended by signal KILL.\n",
       "the signal that ended the command, not the stop"},
  };
  for (const auto& row : rows) {
    testhost::HostOptions options;
    options.fault = "exit-status-no-close";
    testhost::TestHost host(options);
    ASSERT_EQ(host.failure(), "");
    TempHome home;
    home.TrustHost(host.knownHostsLine());
    BackgroundKarsode karsode(home, row.command, host.system(), host.user(), host.password());
    ASSERT_TRUE(karsode.started());
    const std::string sent = "exit status sent, no close to follow\n";
    // The host writes this line after the status has gone out on the connection.
    ASSERT_TRUE(WaitUntil([&] { return host.faultLog() == sent; })) << row.why;
    karsode.Signal(SIGTERM);
    EXPECT_EQ(karsode.Wait(), row.exitStatus) << row.why;
    EXPECT_EQ(karsode.Output(), row.out) << row.why;
    EXPECT_EQ(host.faultLog(), sent) << row.why << ": no signal is sent for a command that ended";
  }
}

// The bit of `signal` in one of the masks of /proc/PID/status ("SigIgn", "ShdPnd", ...).
bool StatusMaskHas(pid_t pid, const std::string& field, int signal) {
  const std::string status = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
  return ((mask >> (signal - 1)) & 1U) != 0;
}

// A stop signal that karsode's parent set to be ignored stays ignored, as ssh leaves it: nohup
// ignores SIGHUP, and a script without job control starts `cmd &` with SIGINT and SIGQUIT
// ignored. One blocked in the mask karsode starts with stays blocked: it is held back, and the
// run goes on to the command's own end.
TEST(StopSignalTest, TheCallersIgnoredAndBlockedSignalsAreKept) {
  testhost::TestHost host;
  ASSERT_EQ(host.failure(), "");
  TempHome home;
  home.TrustHost(host.knownHostsLine());
  const struct {
    int signal;
    bool blocked;
    const char* why;
  } rows[] = {
      {SIGHUP, false, "nohup karsode ... &, then a hang-up"},
      {SIGINT, false, "karsode ... & in a script, then SIGINT"},
      {SIGQUIT, false, "karsode ... & in a script, then SIGQUIT"},
      {SIGTERM, false, "a job manager that ignores SIGTERM for its jobs"},
      {SIGTERM, true, "SIGTERM blocked in the inherited mask"},
  };
  int index = 0;
  for (const auto& row : rows) {
    const std::string running = home.path() + "/running" + std::to_string(++index);
    const std::string go = home.path() + "/go" + std::to_string(index);
    // The child that becomes karsode inherits the disposition and the mask across exec.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    sigset_t blocked, savedMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, row.signal);
    if (row.blocked) {
      sigprocmask(SIG_BLOCK, &blocked, &savedMask);
    } else {
      sigaction(row.signal, &ignore, &saved);
    }
    BackgroundKarsode karsode(
        home,
        "echo started >&2; touch " + running + "; while [ ! -e " + go + " ]; do sleep 0.1; done",
        host.system(), host.user(), host.password());
    if (row.blocked) {
      sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    } else {
      sigaction(row.signal, &saved, nullptr);
    }
    ASSERT_TRUE(karsode.started());
    ASSERT_TRUE(WaitUntil([&] { return access(running.c_str(), F_OK) == 0 || karsode.Ended(); }))
        << row.why;
    ASSERT_FALSE(karsode.Ended()) << row.why << ": " << karsode.Output();
    const pid_t pid = karsode.pid();
    if (!row.blocked) {
      EXPECT_TRUE(StatusMaskHas(pid, "SigIgn", row.signal)) << row.why << ": no longer ignored";
    }
    karsode.Signal(row.signal);
    if (row.blocked) {
      // Held back in the process's own pending set, neither acted on nor lost on the way.
      EXPECT_TRUE(WaitUntil([&] { return StatusMaskHas(pid, "ShdPnd", row.signal); })) << row.why;
    }
    home.WriteFile(go.substr(home.path().size() + 1), "");
    EXPECT_EQ(karsode.Wait(), 0) << row.why;
    EXPECT_EQ(karsode.Output(), "Command ran successfully") << row.why;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, BothHosts,
                         ::testing::Values(ServerKind::kOpenSsh, ServerKind::kTestHost),
                         [](const ::testing::TestParamInfo<ServerKind>& kind) {
                           return std::string(NameOf(kind.param));
                         });

}  // namespace
