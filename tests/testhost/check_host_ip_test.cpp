// CheckHostIP: a key that the host's name accepts is still refused when the lines for the address
// it was reached at list other keys only, as strict ssh refuses it. ssh makes no such check for a
// loopback address, so the test host listens on another address, given to the loopback interface
// of a network namespace that the test makes, where a hosts file of the test's own gives the name;
// karsode and OpenSSH's ssh run in that namespace, and ssh's verdict is the oracle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/karsode_run.h"
#include "tests/support/log_socket.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunKarsode;
using testsupport::RunProcess;
using testsupport::TempHome;
using testsupport::WriteText;

const char kIp[] = "/usr/sbin/ip";
const char kSsh[] = "/usr/bin/ssh";
const char kAddress[] = "10.77.0.1";
const char kName[] = "checkip.test";

// A network namespace whose loopback interface also holds kAddress, and
// /etc/netns/NAME/hosts, which `ip netns exec` puts over /etc/hosts, naming it kName.
class AddressNamespace {
 public:
  AddressNamespace() : name_("karsode-ip" + std::to_string(getpid())), etc_("/etc/netns/" + name_) {
    mkdir("/etc/netns", 0755);
    if (mkdir(etc_.c_str(), 0755) != 0) {
      failure_ = "cannot make " + etc_;
      return;
    }
    WriteText(etc_ + "/hosts",
              "127.0.0.1 localhost\n" + std::string(kAddress) + " " + kName + "\n");
    const std::vector<std::vector<std::string>> steps = {
        {kIp, "netns", "add", name_},
        {kIp, "-n", name_, "link", "set", "lo", "up"},
        {kIp, "-n", name_, "addr", "add", std::string(kAddress) + "/32", "dev", "lo"},
    };
    for (const auto& step : steps) {
      ProcessResult result = RunProcess(step);
      if (result.exitStatus != 0) {
        failure_ = step[3] + ": " + result.err;
        return;
      }
    }
  }
  ~AddressNamespace() {
    RunProcess({kIp, "netns", "delete", name_});
    unlink((etc_ + "/hosts").c_str());
    rmdir(etc_.c_str());
  }
  AddressNamespace(const AddressNamespace&) = delete;
  AddressNamespace& operator=(const AddressNamespace&) = delete;

  const std::string& failure() const { return failure_; }
  std::vector<std::string> In() const { return {kIp, "netns", "exec", name_}; }

 private:
  std::string name_;
  std::string etc_;
  std::string failure_;
};

enum class Verdict { kAccepted, kRefused, kOther };

// ssh's verdict with `config`: past the host key it gives up at the password it may not ask for.
Verdict AskSsh(const AddressNamespace& space, const std::string& config, const std::string& port,
               const std::string& user) {
  std::vector<std::string> argv = space.In();
  argv.insert(argv.end(),
              {kSsh, "-F", config, "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
               "UpdateHostKeys=no", "-o", "PubkeyAuthentication=no", "-o", "ConnectTimeout=20",
               "-p", port, "-l", user, kName, "true"});
  ProcessResult result = RunProcess(argv, testsupport::ProcessOptions{{}, "", 30, ""});
  if (result.err.find("Host key verification failed.") != std::string::npos) {
    return Verdict::kRefused;
  }
  if (result.err.find("Permission denied") != std::string::npos) return Verdict::kAccepted;
  return Verdict::kOther;
}

Verdict VerdictOf(const ProcessResult& result) {
  if (result.exitStatus == 0 && result.out == "Command ran successfully") {
    return Verdict::kAccepted;
  }
  if (result.exitStatus == 4 &&
      result.out ==
          "Connection attempt failed failed with return code 4004: A security error has "
          "occurred.\n") {
    return Verdict::kRefused;
  }
  return Verdict::kOther;
}

// "TYPE BASE64" of a new key that no host has, made in `folder`; empty when ssh-keygen failed.
std::string AnotherKey(const std::string& folder) {
  if (RunProcess({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/other"})
          .exitStatus != 0) {
    return "";
  }
  const std::string line = testsupport::ReadFile(folder + "/other.pub");
  return line.substr(0, line.find(' ', line.find(' ') + 1));
}

TEST(CheckHostIp, TheAddressLinesAreJudgedAsSshJudgesThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  if (access(kIp, X_OK) != 0) GTEST_SKIP() << "iproute2's ip is not installed";
  if (access(kSsh, X_OK) != 0) GTEST_SKIP() << "OpenSSH's ssh is not installed";
  AddressNamespace space;
  if (!space.failure().empty()) GTEST_SKIP() << "no network namespace: " << space.failure();
  testhost::HostOptions options;
  options.listen = kAddress;
  options.wrapper = space.In();
  testhost::TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  const std::string port = std::to_string(host.port());
  // "[ADDR]:PORT TYPE BASE64": the host's key, and another one.
  const std::string key = host.knownHostsLine().substr(host.knownHostsLine().find(' ') + 1);
  TempHome keys;
  const std::string other = AnotherKey(keys.path());
  ASSERT_NE(other, "");
  const std::string name = "[" + std::string(kName) + "]:" + port;
  const std::string address = "[" + std::string(kAddress) + "]:" + port;
  const Verdict kYes = Verdict::kAccepted, kNo = Verdict::kRefused;
  const struct {
    std::string config;  // before the known_hosts file is named
    std::string knownHosts;
    Verdict expected;  // ssh's
    const char* why;
  } rows[] = {
      {"CheckHostIP yes\n", name + " " + key + "\n", kYes, "the address has no line"},
      {"CheckHostIP yes\n", name + " " + key + "\n" + address + " " + other + "\n", kNo,
       "the address's line lists another key"},
      {"CheckHostIP yes\n", name + " " + key + "\n" + address + " " + key + "\n", kYes,
       "the address's line lists the same key"},
      {"CheckHostIP yes\n",
       name + " " + key + "\n" + address + " " + other + "\n" + address + " " + key + "\n", kYes,
       "the address's lines list the key among others"},
      {"CheckHostIP no\n", name + " " + key + "\n" + address + " " + other + "\n", kYes,
       "CheckHostIP no"},
      {"Host other\n  CheckHostIP yes\nHost *\n",
       name + " " + key + "\n" + address + " " + other + "\n", kYes,
       "CheckHostIP yes for another host"},
      {"CheckHostIP yes\n", name + " " + key + "\n" + kAddress + " " + other + "\n", kYes,
       "the bare address lists another key; the key was found under the name with its port"},
      {"CheckHostIP yes\n", std::string(kName) + " " + key + "\n" + kAddress + " " + other + "\n",
       kNo, "found under the bare name: the bare address lists another key"},
      {"CheckHostIP yes\n", std::string(kName) + " " + key + "\n" + address + " " + other + "\n",
       kNo, "found under the bare name: the address with its port lists another key"},
      {"CheckHostIP yes\nHostKeyAlias db\n", "db " + key + "\n" + address + " " + other + "\n", kNo,
       "found under the alias: the address's line lists another key"},
      {"CheckHostIP yes\n", name + " " + other + "\n" + address + " " + key + "\n", kNo,
       "the address lists the key, the name another one"},
  };
  for (const auto& row : rows) {
    TempHome home;
    const std::string knownHosts = home.path() + "/known_hosts";
    WriteText(knownHosts, row.knownHosts);
    const std::string config =
        row.config + "UserKnownHostsFile " + knownHosts + "\nGlobalKnownHostsFile none\n";
    home.WriteFile(".ssh/config", config);
    ASSERT_EQ(chmod((home.sshDirectory() + "/config").c_str(), 0600), 0);
    WriteText(home.path() + "/ssh_config", config);
    Verdict ssh = AskSsh(space, home.path() + "/ssh_config", port, host.user());
    // ssh adds an address it did not find to the file: karsode reads the file as it was.
    WriteText(knownHosts, row.knownHosts);
    ProcessResult karsode = RunKarsode(home, "true", std::string(kName) + ":" + port, host.user(),
                                       host.password(), 60, space.In());
    EXPECT_EQ(static_cast<int>(ssh), static_cast<int>(row.expected)) << "ssh: " << row.why;
    EXPECT_EQ(static_cast<int>(VerdictOf(karsode)), static_cast<int>(ssh))
        << "karsode: " << row.why << "\n"
        << karsode.out;
    EXPECT_EQ(karsode.err, "") << row.why;
  }
}

// The system log line of a CheckHostIP refusal says which address lists another key, and where
// the key of the name was found.
TEST(CheckHostIp, TheLogLineNamesTheAddress) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  if (access(kIp, X_OK) != 0) GTEST_SKIP() << "iproute2's ip is not installed";
  AddressNamespace space;
  if (!space.failure().empty()) GTEST_SKIP() << "no network namespace: " << space.failure();
  testhost::HostOptions options;
  options.listen = kAddress;
  options.wrapper = space.In();
  testhost::TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  const std::string port = std::to_string(host.port());
  const std::string key = host.knownHostsLine().substr(host.knownHostsLine().find(' ') + 1);
  TempHome home;
  const std::string other = AnotherKey(home.path());
  ASSERT_NE(other, "");
  home.WriteFile(".ssh/known_hosts", "[" + std::string(kName) + "]:" + port + " " + key + "\n[" +
                                         kAddress + "]:" + port + " " + other + "\n");
  home.WriteFile(".ssh/config", "CheckHostIP yes\n");
  ASSERT_EQ(chmod((home.sshDirectory() + "/config").c_str(), 0600), 0);
  testsupport::LogSocket log(home.path() + "/log");
  ASSERT_EQ(log.failure(), "");
  ProcessResult karsode = RunKarsode(home, "true", std::string(kName) + ":" + port, host.user(),
                                     host.password(), 60, space.In(), log.Environment());
  EXPECT_EQ(VerdictOf(karsode), Verdict::kRefused) << karsode.out;
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 1U);
  const std::string expected =
      "Run failed with return code 4004: host key changed: the "
      "ssh-ed25519 key SHA256:";
  EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(std::string(" offered by ") + kAddress + " port " + port +
                          " is listed for [" + kName + "]:" + port +
                          ", but the lines for the "
                          "address " +
                          kAddress + " port " + port + " list another key (CheckHostIP) in " +
                          home.knownHostsPath()),
            std::string::npos)
      << lines[0];
}

}  // namespace
