// The cases that any sound SSH server shows the same way, run against both servers the tests have:
// OpenSSH's sshd (started by the sshd fixture, with a throwaway account) and our own test host.
// One table of host-key refusals and one of run outcomes, each row once for each server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

std::string OtherHostKey() {
  ssh_key key = nullptr;
  char* text = nullptr;
  std::string line;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) == SSH_OK &&
      ssh_pki_export_pubkey_base64(key, &text) == SSH_OK) {
    line = std::string("ssh-ed25519 ") + text;
  }
  ssh_string_free_char(text);
  ssh_key_free(key);
  return line;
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
      // Known_hosts files other than the client's own are a setting it does not follow: the run is
      // refused as a configuration it cannot honour, still before any password.
      {"",
       "Host lax\n  HostName 127.0.0.1\n  Port " + host.port() +
           "\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n",
       "lax", "nor point the check at another file", ConfigurationError},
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

INSTANTIATE_TEST_SUITE_P(Servers, BothHosts,
                         ::testing::Values(ServerKind::kOpenSsh, ServerKind::kTestHost),
                         [](const ::testing::TestParamInfo<ServerKind>& kind) {
                           return std::string(NameOf(kind.param));
                         });

}  // namespace
