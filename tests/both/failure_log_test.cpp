// The system log line of a failed run: exactly one line per failed run and none for a success,
// the cause in it as an admin needs it, nothing secret in it, and a log socket that is missing or
// full never holding the run up. Against OpenSSH's sshd and the test host; the line goes to a
// datagram socket of the test's own, and once to /dev/log in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/both/other_host_key.h"
#include "tests/sshd/sshd_fixture.h"
#include "tests/support/karsode_run.h"
#include "tests/support/log_socket.h"
#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace {

using testsupport::LogSocket;
using testsupport::ProcessResult;
using testsupport::RunKarsode;
using testsupport::TempHome;

// What logger(1) and syslog(3) put before the message on the local socket: priority user.err,
// the time, the ident and the process ID.
const char* const kLineHead =
    "^<11>[A-Z][a-z][a-z] [ 1-3][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] "
    "karsode\\[[0-9]+\\]: ";

// One server under test, listening on 127.0.0.1.
struct Server {
  // Set when the sshd fixture cannot be used here, which a test turns into a skip, while a
  // non-empty `failure` fails it. StartTestHost leaves it empty, so tests of that host check
  // `failure` alone.
  std::string skipReason;
  std::string failure;
  std::string port;
  std::string user;
  std::string password;
  // Key type and base64 text without the host field, so that a test can put its own host pattern
  // or an @revoked marker in front.
  std::string hostKey;  // "ssh-ed25519 AAAA..."
  // StartOpenSsh sets this pointer and StartTestHost the next; the other stays null. The Server
  // owns the fixture object, so it has to outlive the run that talks to it.
  std::unique_ptr<sshdtest::Sshd> sshd;
  std::unique_ptr<testhost::TestHost> testHost;

  std::string system() const { return "127.0.0.1:" + port; }
  std::string knownHostsLine() const { return "[127.0.0.1]:" + port + " " + hostKey; }
};

// The caller has to look at `skipReason` and then `failure` before anything else: when either is
// set, the port, user, password and key are left empty.
std::unique_ptr<Server> StartOpenSsh(const std::vector<std::string>& options = {}) {
  auto server = std::make_unique<Server>();
  server->sshd = sshdtest::StartSshd(options);
  server->skipReason = server->sshd->skipReason;
  server->failure = server->sshd->error;
  // Read the details only from an sshd that started: `env.at` throws on a missing name, which
  // would hide the skip reason or error just copied.
  if (server->skipReason.empty() && server->failure.empty()) {
    server->port = server->sshd->Port();
    server->user = server->sshd->User();
    server->password = server->sshd->Password();
    server->hostKey = server->sshd->env.at("SSHD_HOSTKEY_PUB");
  }
  return server;
}

// Fills in the fields without looking at `failure`, so the caller checks that first; the other
// values mean something only when it is empty.
std::unique_ptr<Server> StartTestHost(const testhost::HostOptions& options = {}) {
  auto server = std::make_unique<Server>();
  server->testHost = std::make_unique<testhost::TestHost>(options);
  server->failure = server->testHost->failure();
  server->port = std::to_string(server->testHost->port());
  server->user = server->testHost->user();
  server->password = server->testHost->password();
  const std::string& line = server->testHost->knownHostsLine();
  server->hostKey = line.substr(line.find(' ') + 1);
  return server;
}

// Text as a regular expression that matches it alone.
std::string Literal(const std::string& text) {
  // Compiled once and kept for later calls. In the replacement, "$&" stands for the character
  // matched and the backslash before it is plain text, so "/tmp/a.b" becomes "/tmp/a\.b".
  static const std::regex special("[.^$|()\\[\\]{}*+?\\\\]");
  return std::regex_replace(text, special, "\\$&");
}

// A run of karsode whose log line goes to a socket of its own.
struct LoggedRun {
  // Stays as constructed when `failure` is set, because karsode was then not run.
  ProcessResult result;
  std::vector<std::string> lines;
  // Why the log socket could not be set up; empty when the run took place.
  std::string failure;
};

// Runs karsode to its end with a log socket inside `home`, then collects what arrived there.
// ExpectOneLine judges the outcome; a success is checked by the test itself.
LoggedRun RunLogged(const TempHome& home, const std::string& command, const std::string& system,
                    const std::string& user, const std::string& password) {
  LoggedRun run;
  // The socket has to exist before karsode starts, or there would be nothing to send to. Its path
  // lies in the temporary home, which keeps lines of other runs out.
  LogSocket log(home.path() + "/log");
  run.failure = log.failure();
  if (!run.failure.empty()) return run;
  run.result = RunKarsode(home, command, system, user, password, 60, {}, log.Environment());
  // Taken after karsode has ended: a datagram sent on a local socket is in the receiver's queue
  // once the send returns, so a surplus second line would be found here too.
  run.lines = log.Take();
  return run;
}

// Checks that `run` wrote exactly one line, of the form that logger writes, whose message
// matches `message`, and that holds neither the password, the user ID nor the command.
void ExpectOneLine(const LoggedRun& run, const std::string& message, const std::string& user,
                   const std::string& password, const std::string& command, const char* why) {
  // A failed ASSERT returns from this function alone, so a test that loops over rows goes on to
  // the next row.
  ASSERT_EQ(run.failure, "") << why;
  EXPECT_FALSE(run.result.timedOut) << why;
  // The exit status is 4 for every failure tested in this way, whatever return code the line
  // names: 4004, 6013 and 8500 all end so.
  EXPECT_EQ(run.result.exitStatus, 4) << why;
  EXPECT_EQ(run.result.err, "") << why;
  // Has to be an ASSERT, since the next statement reads the first element.
  ASSERT_EQ(run.lines.size(), 1U) << why << ": exactly one line per failed run";
  const std::string& line = run.lines[0];
  // kLineHead starts with ^ and a $ is added, so `message` has to account for the whole text after
  // the head. An alternation in `message` needs parentheses of its own, or its | would split the
  // expression and leave each half with one anchor.
  EXPECT_TRUE(std::regex_search(line, std::regex(kLineHead + message + "$")))
      << why << "\n  line: " << line << "\n  want: " << message;
  EXPECT_EQ(line.find(password), std::string::npos) << why << ": the password in " << line;
  // Searching for an empty string finds it at position 0, so a test without a user ID would fail
  // here without this condition. The password check has no such condition: callers have to pass
  // one that is not empty.
  if (!user.empty()) {
    EXPECT_EQ(line.find(user), std::string::npos) << why << ": the user ID in " << line;
  }
  // A short command such as "true" is not looked for, as it could turn up in ordinary wording.
  // "exit 1" has 6 characters and would be passed over as well; the shell comment in "exit 1 #
  // marker-7712" changes nothing of what runs but brings it over the bound.
  if (command.size() >= 8) {
    EXPECT_EQ(line.find(command), std::string::npos) << why << ": the command in " << line;
  }
}

enum class ServerKind { kOpenSsh, kTestHost };
const char* NameOf(ServerKind kind) {
  return kind == ServerKind::kOpenSsh ? "OpenSsh" : "TestHost";
}

// Runs each of its tests once per ServerKind, with a server started afresh for every test, so
// nothing one test does to its server reaches another.
class FailureLogBothHosts : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    // GTEST_SKIP and a failed ASSERT in SetUp both keep the test body from running, so the bodies
    // use `server_` without checking it again. The skip comes first, so that a machine without a
    // usable sshd is not counted as a failure.
    server_ = GetParam() == ServerKind::kOpenSsh ? StartOpenSsh() : StartTestHost();
    if (!server_->skipReason.empty()) GTEST_SKIP() << server_->skipReason;
    ASSERT_EQ(server_->failure, "");
  }
  std::unique_ptr<Server> server_;
};

// The causes that both servers show alike, each with the facts an admin acts on.
TEST_P(FailureLogBothHosts, EachCauseHasItsLine) {
  const Server& host = *server_;
  // A valid key that is not the server's, for the changed-key row. Were it empty, that row's
  // known_hosts line would hold no key and the run would meet a different cause.
  const std::string otherKey = OtherHostKey();
  ASSERT_FALSE(otherKey.empty());
  const std::string port = host.port;
  // Goes into regular expressions, hence the escaped brackets and dots; the port is digits and
  // needs none.
  const std::string name = "\\[127\\.0\\.0\\.1\\]:" + port;
  // A SHA-256 digest has 32 bytes, 256 bits; at 6 bits a character that makes 43 base64 characters
  // once the padding is left off, as OpenSSH prints fingerprints.
  const std::string offered =
      "the ssh-ed25519 key SHA256:[A-Za-z0-9+/]{43} offered by 127\\.0\\.0\\.1 port " + port;
  const struct {
    std::string knownHosts;
    std::string config;
    // For the rows that reach the command, its error output decides the end of the message: two
    // echo commands to standard error are reported as 2 messages, none at all as "wrote no error
    // output".
    std::string command;
    std::string system;
    // When false, an "x" is added to the real password. The wrong password thus contains the right
    // one, and looking for the right one in the line finds a leak of either.
    bool rightPassword;
    std::string message;  // a regular expression; HOME stands for the home's path
    // Printed with a failed check, to tell which row it was.
    const char* why;
  } rows[] = {
      {"", "", "true", host.system(), true,
       "Run failed with return code 4004: host key unknown: " + offered + ", looked up as " + name +
           " and 127\\.0\\.0\\.1, is in none of the known_hosts files read: "
           "HOME/\\.ssh/known_hosts, HOME/\\.ssh/known_hosts2, /etc/ssh/ssh_known_hosts, "
           "/etc/ssh/ssh_known_hosts2",
       "unknown key: the key offered, the names looked up and every file read"},
      {"# first line\n[127.0.0.1]:" + port + " " + otherKey + "\n", "", "true", host.system(), true,
       "Run failed with return code 4004: host key changed: " + offered + ", looked up as " + name +
           " and 127\\.0\\.0\\.1, is not the key listed in HOME/\\.ssh/known_hosts line 2; "
           "if the host's key was changed on purpose, replace that line",
       "changed key: the file and line of the key listed"},
      {"@revoked [127.0.0.1]:" + port + " " + host.hostKey + "\n" + host.knownHostsLine() + "\n",
       "", "true", host.system(), true,
       "Run failed with return code 4004: host key revoked: " + offered +
           " is marked @revoked in HOME/\\.ssh/known_hosts line 1",
       "revoked key: the file and line that revoke it"},
      {"", "Host other\n  HostName 127.0.0.1\n  UserKnownHostsFile ~/.ssh/elsewhere\n", "true",
       "other:" + port, true,
       "Run failed with return code 4004: host key unknown: .*is in none of the known_hosts "
       "files read: HOME/\\.ssh/elsewhere, /etc/ssh/ssh_known_hosts, /etc/ssh/ssh_known_hosts2",
       "the files the configuration names are the ones listed"},
      {host.knownHostsLine() + "\n", "", "true", host.system(), false,
       "Run failed with return code 4004: password refused at 127\\.0\\.0\\.1 port " + port,
       "wrong password"},
      {host.knownHostsLine() + "\n", "Host *\n  Port 22\n  Bogus yes\n", "true", host.system(),
       true,
       "Run failed with return code 4001: configuration HOME/\\.ssh/config line 3: keyword "
       "Bogus is not one ssh knows, and no IgnoreUnknown names it",
       "configuration: the file, the line and what is wrong"},
      {host.knownHostsLine() + "\n", "Port 22\nHost *\n  ConnectTimeout soon\n", "true",
       host.system(), true,
       "Run failed with return code 4001: configuration HOME/\\.ssh/config line 3: the value "
       "of ConnectTimeout is not one ssh takes, or karsode cannot use it",
       "configuration: a value ssh does not take"},
      {host.knownHostsLine() + "\n", "Include extra\n", "true", host.system(), true,
       "Run failed with return code 4001: configuration HOME/\\.ssh/extra line 1: keyword "
       "Nonsense is not one ssh knows, and no IgnoreUnknown names it",
       "configuration: the innermost file and line of an Include"},
      {host.knownHostsLine() + "\n",
       "Host *\n  ProxyCommand sh -c \"echo 'first line' >&2; echo 'relay: no route here' >&2; "
       "exit 1\"\n",
       "true", host.system(), true,
       "Run failed with return code 4019: the proxy command ended the connection before the "
       "host answered; its last error line: relay: no route here",
       "a proxy command: its last error line"},
      {host.knownHostsLine() + "\n", "Host *\n  HostKeyAlgorithms ssh-rsa\n", "true", host.system(),
       true,
       "Run failed with return code 4001: key exchange with 127\\.0\\.0\\.1 port " + port +
           " failed: kex error : no match for method server host key algo: server \\[.*\\], "
           "client \\[ssh-rsa\\]",
       "no host key type in common: the key exchange's own words"},
      {host.knownHostsLine() + "\n", "", "true", "127.0.0.1:1", true,
       "Run failed with return code 4012: connect to 127\\.0\\.0\\.1 port 1 failed: Connection "
       "refused \\(errno 111\\)",
       "nothing listens: the address, the port, the step and the system's error"},
      {host.knownHostsLine() + "\n", "", "echo one >&2; echo two >&2; exit 3 # marker-7711",
       host.system(), true,
       "Run failed with return code 6013: command exited with status 3 on 127\\.0\\.0\\.1 port " +
           port + "; its error output is in the report \\(2 messages\\)",
       "the command failed: its status, and that it wrote error output"},
      {host.knownHostsLine() + "\n", "", "exit 1 # marker-7712", host.system(), true,
       "Run failed with return code 6013: command exited with status 1 on 127\\.0\\.0\\.1 port " +
           port +
           "; it wrote no error output \\(as every command of an account whose login "
           "shell is nologin or false does: check the account's shell on the host\\)",
       "status 1 without error output: the hint at a nologin shell"},
      {host.knownHostsLine() + "\n", "", "kill -KILL $$ # marker-7713", host.system(), true,
       "Run failed with return code 6013: command was ended by signal KILL on 127\\.0\\.0\\.1 "
       "port " +
           port + "; it wrote no error output",
       "ended by a signal: which one"},
  };
  for (const auto& row : rows) {
    // A new home per row keeps one row's known_hosts and configuration from deciding the next. The
    // server can stay the same, as the rows differ on the client's side alone.
    TempHome home;
    home.WriteFile(".ssh/known_hosts", row.knownHosts);
    if (!row.config.empty()) home.WriteFile(".ssh/config", row.config);
    // Present in every row but read only where the configuration says "Include extra"; ssh takes a
    // relative name there as one under ~/.ssh.
    home.WriteFile(".ssh/extra", "Nonsense yes\n");
    const std::string password = row.rightPassword ? host.password : host.password + "x";
    LoggedRun run = RunLogged(home, row.command, row.system, host.user, password);
    // The home's path is not known before the row's TempHome exists, so HOME is filled in here.
    // Literal escapes the path, so that a dot in it matches a dot and nothing else.
    const std::string message =
        std::regex_replace(row.message, std::regex("HOME"), Literal(home.path()));
    ExpectOneLine(run, message, host.user, host.password, row.command, row.why);
  }
}

TEST_P(FailureLogBothHosts, ASuccessWritesNone) {
  TempHome home;
  home.TrustHost(server_->knownHostsLine());
  LoggedRun run = RunLogged(home, "true", server_->system(), server_->user, server_->password);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.result.out, "Command ran successfully");
  // The streamed text is evaluated only if the check fails, that is when there is a first line; on
  // an empty vector `lines[0]` is not reached.
  EXPECT_TRUE(run.lines.empty()) << run.lines[0];
}

INSTANTIATE_TEST_SUITE_P(Servers, FailureLogBothHosts,
                         ::testing::Values(ServerKind::kOpenSsh, ServerKind::kTestHost),
                         [](const ::testing::TestParamInfo<ServerKind>& kind) {
                           // gtest builds the test's name from this, so it has to be unique and
                           // made of letters, digits and underscores; NameOf returns such names.
                           return std::string(NameOf(kind.param));
                         });

// The faults that only the test host acts out.
TEST(FailureLogTestHost, EachFaultHasItsLine) {
  const struct {
    const char* auth;
    // Name of the misbehaviour asked of the test host; empty in the row where a wrong password
    // alone is the cause.
    const char* fault;
    bool rightPassword;
    const char* message;
    const char* why;
  } rows[] = {
      {"both", "exec-refused", true,
       "Run failed with return code 6011: 127\\.0\\.0\\.1 port [0-9]+ refused to run the "
       "command \\(exec request denied\\)",
       "exec request refused"},
      {"both", "channel-prohibited", true,
       "Run failed with return code 8500: 127\\.0\\.0\\.1 port [0-9]+ did not open a session "
       "channel for the command: .+",
       "session channel refused"},
      {"both", "no-exit-status", true,
       "Run failed with return code 6013: command ended without an exit status on "
       "127\\.0\\.0\\.1 port [0-9]+; .+",
       "no exit status"},
      {"both", "disconnect-on-wrong-password", false,
       "Run failed with return code 4004: the host hung up at sign-on at 127\\.0\\.0\\.1 port "
       "[0-9]+ \\(.+\\): a refusal, or too many attempts \\(MaxAuthTries\\)",
       "the host hangs up on a wrong password"},
      {"keyboard-interactive", "", false,
       "Run failed with return code 4004: password refused at 127\\.0\\.0\\.1 port [0-9]+",
       "a wrong password by keyboard-interactive"},
      {"keyboard-interactive", "endless-keyboard-rounds", true,
       "Run failed with return code 4004: (the host went on asking after the password|password "
       "change demanded, or a second question after the password) \\(keyboard-interactive\\)",
       "the host asks again after the password, as a password change does"},
      {"password", "close-on-wrong-password", false,
       "Run failed with return code 4004: the host hung up at sign-on at 127\\.0\\.0\\.1 port "
       "[0-9]+ \\(Socket error: disconnected\\): a refusal, or too many attempts "
       "\\(MaxAuthTries\\)",
       "the host closes the connection on a wrong password"},
      {"both", "drop-mid-command", true,
       "Run failed with return code 4019: the connection to 127\\.0\\.0\\.1 port [0-9]+ was "
       "lost while the command ran; its error output is in the report \\(1 message\\)",
       "the connection lost while the command ran"},
  };
  for (const auto& row : rows) {
    // The sign-on methods and the fault are options given at start, so every row needs a host of
    // its own, unlike the rows run against both servers.
    testhost::HostOptions options;
    options.auth = row.auth;
    options.fault = row.fault;
    auto host = StartTestHost(options);
    ASSERT_EQ(host->failure, "") << row.why;
    TempHome home;
    home.TrustHost(host->knownHostsLine());
    const std::string password = row.rightPassword ? host->password : host->password + "x";
    LoggedRun run =
        RunLogged(home, "echo started >&2; sleep 5", host->system(), host->user, password);
    ExpectOneLine(run, row.message, host->user, host->password, "echo started >&2; sleep 5",
                  row.why);
  }
}

// A host that demands a new password in answer to the password (Paramiko's host stands in).
TEST(FailureLogTestHost, PasswordChangeDemanded) {
  testhost::HostOptions options;
  options.program = KARSODE_PASSWORD_CHANGE_HOST_PATH;
  options.auth = "password";
  auto host = StartTestHost(options);
  // A missing Python module arrives as a start failure and not as a skip reason, so it is
  // recognised by its text. This has to come before the ASSERT below, which still fails the test
  // for any other start failure.
  if (host->failure.find("No module named 'paramiko'") != std::string::npos) {
    GTEST_SKIP() << "Paramiko is not installed (Debian package python3-paramiko)";
  }
  ASSERT_EQ(host->failure, "");
  TempHome home;
  home.TrustHost(host->knownHostsLine());
  LoggedRun run = RunLogged(home, "true", host->system(), host->user, host->password);
  ExpectOneLine(run,
                "Run failed with return code 4004: password change demanded at 127\\.0\\.0\\.1 "
                "port [0-9]+: the password has expired",
                host->user, host->password, "true", "password change demanded");
}

// What only OpenSSH's sshd shows: methods without a password, and an account that may not log in.
TEST(FailureLogOpenSsh, NoPasswordMethodNamesTheMethodsOffered) {
  // Both methods that could carry a password are switched off. Public key stays on, so the host
  // has one method left for the message to name.
  auto host = StartOpenSsh({"--config-line", "PasswordAuthentication no", "--config-line",
                            "KbdInteractiveAuthentication no", "--config-line",
                            "PubkeyAuthentication yes"});
  if (!host->skipReason.empty()) GTEST_SKIP() << host->skipReason;
  ASSERT_EQ(host->failure, "");
  TempHome home;
  home.TrustHost(host->knownHostsLine());
  LoggedRun run = RunLogged(home, "true", host->system(), host->user, host->password);
  ExpectOneLine(run,
                "Run failed with return code 4004: no password method offered: the host offers "
                "publickey",
                host->user, host->password, "true", "no password method");
}

TEST(FailureLogOpenSsh, ANologinAccountGetsTheHint) {
  auto host = StartOpenSsh();
  if (!host->skipReason.empty()) GTEST_SKIP() << host->skipReason;
  ASSERT_EQ(host->failure, "");
  // Done before the run because sshd looks up the account's shell when the user signs on. Without
  // a status of 0 the account would keep its shell, the command would succeed and the test would
  // say nothing about nologin.
  ASSERT_EQ(
      testsupport::RunProcess({"/usr/sbin/usermod", "--shell", "/usr/sbin/nologin", host->user})
          .exitStatus,
      0);
  TempHome home;
  home.TrustHost(host->knownHostsLine());
  LoggedRun run = RunLogged(home, "echo never-runs", host->system(), host->user, host->password);
  // "echo never-runs" would exit with 0, so status 1 shows that nologin ran in its place. The
  // report gives the bare status; the hint at the shell is expected in the log line.
  EXPECT_EQ(run.result.out,
            "Run Command failed with return code 6013\nCommand exited with "
            "status 1.\n");
  ExpectOneLine(run,
                "Run failed with return code 6013: command exited with status 1 on .*login "
                "shell is nologin or false.*",
                host->user, host->password, "echo never-runs", "nologin shell");
}

// The RSA key of a host with several: too small for RequiredRSASize, or listed as revoked.
TEST(FailureLogOpenSsh, AnRsaKeyTooSmallOrRevoked) {
  // The default start gives tests an ed25519 key; this option is what makes the RSA key read below
  // available.
  auto host = StartOpenSsh({"--extra-host-keys"});
  if (!host->skipReason.empty()) GTEST_SKIP() << host->skipReason;
  ASSERT_EQ(host->failure, "");
  const std::string rsaKey = host->sshd->env.at("SSHD_HOSTKEY_PUB_RSA");
  // Both rows list the RSA key as known, so a refusal has to come from its size or its revocation
  // and not from an unknown key.
  const std::string listed = "[127.0.0.1]:" + host->port + " " + rsaKey + "\n";
  // Makes the client accept nothing but the RSA key of a host that has several. rsa-sha2-512 names
  // the signature algorithm; the key's own type stays ssh-rsa, which is why `offered` says so. The
  // rows append one more option under the same Host block.
  const std::string rsaOnly = "Host *\n  HostKeyAlgorithms rsa-sha2-512\n";
  const std::string offered =
      "the ssh-rsa key SHA256:[A-Za-z0-9+/]{43} offered by 127\\.0\\.0\\.1 port " + host->port;
  const struct {
    std::string config;
    std::string message;
    const char* why;
  } rows[] = {
      {rsaOnly + "  RequiredRSASize 4096\n",
       "Run failed with return code 4004: host key not accepted: " + offered +
           " has 2048 bits, fewer than RequiredRSASize 4096",
       "a key type or size not accepted"},
      {rsaOnly + "  RevokedHostKeys ~/.ssh/revoked\n",
       "Run failed with return code 4004: host key revoked: " + offered +
           " is listed in HOME/\\.ssh/revoked \\(RevokedHostKeys\\)",
       "revoked by the RevokedHostKeys file: the file"},
  };
  for (const auto& row : rows) {
    TempHome home;
    home.WriteFile(".ssh/known_hosts", listed);
    // Written in both rows, but the configuration of the second alone names it. RevokedHostKeys
    // takes public keys one to a line, without a host field.
    home.WriteFile(".ssh/revoked", rsaKey + "\n");
    home.WriteFile(".ssh/config", row.config);
    LoggedRun run = RunLogged(home, "true", host->system(), host->user, host->password);
    ExpectOneLine(run, std::regex_replace(row.message, std::regex("HOME"), Literal(home.path())),
                  host->user, host->password, "true", row.why);
  }
}

// Codes decided before any host is involved, by the run sequence and the client's checks.
TEST(FailureLogNoHost, RunsThatNeverReachAHost) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
    const char* why;
  } rows[] = {
      {{"true", "host"},
       "Run not started: 2 arguments given, 4 needed \\(command system userID "
       "password\\)",
       "wrong argument count: the usage text"},
      {{"true", "", "someone", "secret-pw"},
       "Run failed with return code 8014: the system name is empty or not a host name or "
       "address",
       "an empty system name"},
      {{"true", "host.invalid", "someone", "secret-pw"},
       "Run failed with return code 4012: name lookup of host\\.invalid port 22 failed: .+",
       "a name that does not resolve: the step and the resolver's error"},
      {{"true", "127.0.0.1:1", std::string(256, 'u'), "secret-pw"},
       "Run failed with return code 4016: the user ID is longer than 255 bytes",
       "a user ID too long"},
      {{"true", "127.0.0.1:1", "someone", "secret-pw" + std::string(1025, 'p')},
       "Run failed with return code 4016: the password is longer than 1,024 bytes",
       "a password too long"},
      {{"true", "127.0.0.1:1", "", "secret-pw"},
       "Run failed with return code 4004: no user ID or an empty password: nothing to sign on "
       "with",
       "no user ID"},
  };
  for (const auto& row : rows) {
    TempHome home;
    LogSocket log(home.path() + "/log");
    ASSERT_EQ(log.failure(), "");
    // Built by hand because RunKarsode takes all four values, and the first row needs a call with
    // two.
    std::vector<std::string> argv = {KARSODE_PATH};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    testsupport::ProcessOptions options;
    options.environment = log.Environment();
    // An empty home of the test's own keeps the caller's ssh configuration out of the run.
    options.environment["HOME"] = home.path();
    LoggedRun run;
    run.result = testsupport::RunProcess(argv, options);
    run.lines = log.Take();
    // `run.failure` is still empty here, as the log socket was checked above. The empty command
    // switches off the search for it, since "true" is too short to look for anyway.
    ExpectOneLine(run, row.message, "someone", "secret-pw", "", row.why);
  }
}

// Waits until `ready` holds, for at most 30 s; whether it came to hold.
bool WaitUntil(const std::function<bool()>& ready) {
  // The steady clock does not jump when the system time is set, so the limit holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Asks before it looks at the time: a condition that already holds returns at once, and it is
  // tried at least once.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A stop signal names itself in the line, in set-up (4016) and while the command runs (6013).
TEST(FailureLogStopSignal, TheLineNamesTheSignal) {
  const struct {
    const char* fault;
    // Chooses what the test waits for before it sends the signal: the file the command creates, or
    // an entry in the test host's fault log.
    bool duringCommand;
    const char* message;
    const char* why;
  } rows[] = {
      {"stall-kex", false,
       "Run failed with return code 4016: karsode was stopped by signal TERM during set-up",
       "in set-up"},
      {"", true,
       "Run failed with return code 6013: karsode was stopped by signal TERM; the command was "
       "ended by signal TERM on 127\\.0\\.0\\.1 port [0-9]+; its error output is in the "
       "report \\(1 message\\)",
       "while the command runs"},
  };
  for (const auto& row : rows) {
    testhost::HostOptions options;
    options.fault = row.fault;
    auto host = StartTestHost(options);
    ASSERT_EQ(host->failure, "") << row.why;
    TempHome home;
    home.TrustHost(host->knownHostsLine());
    LogSocket log(home.path() + "/log");
    ASSERT_EQ(log.failure(), "");
    const std::string running = home.path() + "/running";
    // The echo comes before the touch, so the one message the line counts is written before the
    // file appears. The exec puts sleep in the shell's own process, so a signal sent there ends
    // the command itself and leaves no child behind.
    const std::string command = "echo started >&2; touch " + running + "; exec sleep 40";
    // Started without waiting, unlike the other runs, because the test needs the process ID while
    // karsode is still at work.
    const int pid = testsupport::StartProcess(
        {KARSODE_PATH, command, host->system(), host->user, host->password},
        {{"HOME", home.path()}, {"KARSODE_LOG_SOCKET", log.path()}});
    // Guards the kill below: a process ID of 0 would signal the test's own process group, and -1
    // every process it may signal.
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] {
      // The command runs on this same machine, so its file can be seen from here. Sending the
      // signal before either sign would leave it to chance which of the two phases it hits.
      return row.duringCommand ? access(running.c_str(), F_OK) == 0
                               : !host->testHost->faultLog().empty();
    })) << row.why;
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps karsode and makes sure it has ended before the log is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    LoggedRun run;
    // A karsode killed by the signal instead of handling it gives -1, which fails the check for
    // exit status 4. Standard error and a timeout are not recorded in this run, so those checks
    // have nothing to find.
    run.result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.lines = log.Take();
    ExpectOneLine(run, row.message, host->user, host->password, command, row.why);
  }
}

// The line reaches the system log's own socket, /dev/log, and a log that is missing or full
// changes nothing of the run. /dev/log is the test's own, in a mount namespace of its own.
TEST(SystemLogSocket, DevLogMissingOrFull) {
  TempHome home;
  LogSocket log(home.path() + "/log");
  ASSERT_EQ(log.failure(), "");
  // The same text is expected in all three rows and compared in full: that is how the test shows
  // that the state of the log leaves the report as it was.
  const char* const expectedOut =
      "Connection attempt failed failed with return code 4012: Madrel system inactive or does not "
      "exist.\n";
  const struct {
    // False hands the wrapper the word "none" in place of the socket's path.
    bool socket;
    // Fills the socket's queue before the run. This row stands last, as the rows share one
    // LogSocket.
    bool full;
    bool lineExpected;
    const char* why;
  } rows[] = {
      {true, false, true, "a log socket that reads: the line arrives"},
      {false, false, false, "no log socket at all"},
      {true, true, false, "a full queue that nobody reads: the line is dropped"},
  };
  int index = 0;
  for (const auto& row : rows) {
    // A scratch path for each row, scratch1 to scratch3, so that a wrapper does not meet what an
    // earlier one left.
    const std::string scratch = home.path() + "/scratch" + std::to_string(++index);
    if (row.full) {
      ASSERT_GT(log.Fill(), 0) << row.why;
    }
    const std::vector<std::string> wrapper = {PRIVATE_DEV_LOG_PATH, scratch,
                                              row.socket ? log.path() : "none"};
    // The variable that points tests at a socket of their own is taken away: /dev/log it is.
    ProcessResult result = RunKarsode(home, "true", "127.0.0.1:1", "someone", "secret-pw", 60,
                                      wrapper, {{"KARSODE_LOG_SOCKET", ""}});
    // karsode is expected to exit with 4 here, so 77, the usual status for a skipped test, is
    // taken as the wrapper's word that it could not do its part; its error output gives the
    // reason.
    if (result.exitStatus == 77) GTEST_SKIP() << result.err;
    EXPECT_EQ(result.out, expectedOut) << row.why;
    EXPECT_EQ(result.err, "") << row.why;
    EXPECT_EQ(result.exitStatus, 4) << row.why;
    EXPECT_FALSE(result.timedOut) << row.why;
    std::vector<std::string> karsodeLines;
    for (const std::string& datagram : log.Take()) {
      // Counts karsode's own lines alone, so that datagrams put there to fill the queue are not
      // mistaken for them.
      if (datagram.find("karsode[") != std::string::npos) karsodeLines.push_back(datagram);
    }
    if (row.lineExpected) {
      ASSERT_EQ(karsodeLines.size(), 1U) << row.why;
      EXPECT_TRUE(std::regex_search(
          karsodeLines[0],
          std::regex(std::string(kLineHead) + "Run failed with return code 4012: connect to "
                                              "127\\.0\\.0\\.1 port 1 failed: .+$")))
          << row.why << ": " << karsodeLines[0];
    } else {
      EXPECT_TRUE(karsodeLines.empty()) << row.why;
    }
  }
}

// Some syslog daemons set up /dev/log as a stream socket: the line goes there as one record
// ended by a NUL, as syslog(3) sends it. A stream daemon that never accepts, its backlog full,
// holds nothing up: the run ends as it does without a log.
TEST(SystemLogSocket, AStreamSocketGetsTheLineAndAStuckOneHoldsNothingUp) {
  TempHome home;
  const std::string expectedOut =
      "Connection attempt failed failed with return code 4012: Madrel system inactive or does not "
      "exist.\n";
  // The same refused connection is run against a listener with room and then against one whose
  // backlog is full; the report and exit status have to be equal.
  for (const bool stuck : {false, true}) {
    const std::string path = home.path() + (stuck ? "/stuck" : "/stream");
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is left uncopied, so the path stays NUL-terminated.
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Linux still queues a connection with a backlog of 0, so the stuck listener has to be filled
    // by the loop below.
    ASSERT_EQ(listen(listener, stuck ? 0 : 8), 0);
    std::vector<int> waiting;
    // A backlog that takes no more: connects of our own until one would have to wait.
    while (stuck && waiting.size() < 64) {
      // Non-blocking, so that a connect to the full backlog fails at once instead of hanging the
      // test. The sockets are kept open until the run is over, and the one whose connect failed is
      // in the list too, so it gets closed.
      const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      waiting.push_back(client);
      if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
    }
    // Nobody accepts during the run. With room in the backlog the connect succeeds all the same,
    // and what karsode sends waits in the socket until the test accepts it afterwards.
    ProcessResult result = RunKarsode(home, "true", "127.0.0.1:1", "someone", "secret-pw", 60, {},
                                      {{"KARSODE_LOG_SOCKET", path}});
    EXPECT_EQ(result.out, expectedOut) << (stuck ? "stuck" : "stream");
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_FALSE(result.timedOut);
    if (!stuck) {
      // The flag makes the accepted socket non-blocking, so the read loop ends on an error rather
      // than hanging if the other end were still open.
      const int accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      ASSERT_GE(accepted, 0) << "karsode did not connect to the stream socket";
      std::string record;
      char buffer[4096];
      // karsode has sent and closed before it exited: the data and the end are there.
      for (ssize_t got; (got = read(accepted, buffer, sizeof buffer)) > 0;) {
        // A stream keeps no record boundaries, so one read may return part of the line; the pieces
        // are joined until the end.
        record.append(buffer, static_cast<size_t>(got));
      }
      close(accepted);
      // Has to stop here when nothing came, since back() on an empty string is undefined.
      ASSERT_FALSE(record.empty());
      EXPECT_EQ(record.back(), '\0') << "a stream record ends with a NUL";
      EXPECT_TRUE(std::regex_search(
          record.substr(0, record.size() - 1),
          std::regex(std::string(kLineHead) + "Run failed with return code 4012: connect to "
                                              "127\\.0\\.0\\.1 port 1 failed: .+$")))
          << record;
    }
    for (int fd : waiting) close(fd);
    close(listener);
  }
}

}  // namespace
