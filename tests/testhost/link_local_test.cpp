// A host reached at a link-local address with a zone (`fe80::1%lo`): karsode connects on the
// interface the zone names and looks the host's key up under the name ssh looks it up under. The
// test host listens in a network namespace that the test makes, whose loopback interface holds
// fe80::1; karsode and OpenSSH's ssh run there, and ssh's verdict is the oracle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/karsode_run.h"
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
const char kSshKeygen[] = "/usr/bin/ssh-keygen";

// A network namespace whose loopback interface (interface 1, `lo`) also holds fe80::1.
class LinkLocalNamespace {
 public:
  LinkLocalNamespace() : name_("karsode-ll" + std::to_string(getpid())) {
    // nodad: the address is usable at once, with no duplicate detection to wait for.
    const std::vector<std::vector<std::string>> steps = {
        {kIp, "netns", "add", name_},
        {kIp, "-n", name_, "link", "set", "lo", "up"},
        {kIp, "-n", name_, "addr", "add", "fe80::1/64", "dev", "lo", "nodad"},
    };
    for (const auto& step : steps) {
      ProcessResult result = RunProcess(step);
      if (result.exitStatus != 0) {
        failure_ = step[3] + ": " + result.err;
        return;
      }
      made_ = true;
    }
  }
  ~LinkLocalNamespace() {
    if (made_) RunProcess({kIp, "netns", "delete", name_});
  }
  LinkLocalNamespace(const LinkLocalNamespace&) = delete;
  LinkLocalNamespace& operator=(const LinkLocalNamespace&) = delete;

  const std::string& failure() const { return failure_; }
  std::vector<std::string> In() const { return {kIp, "netns", "exec", name_}; }

 private:
  std::string name_;
  std::string failure_;
  bool made_ = false;
};

enum class Verdict { kAccepted, kRefused, kConfigurationRefused, kOther };

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kAccepted:
      return "accepted";
    case Verdict::kRefused:
      return "host key refused";
    case Verdict::kConfigurationRefused:
      return "configuration refused";
    default:
      return "neither";
  }
}

// ssh's verdict: past the host key it gives up at the password it may not ask for.
Verdict AskSsh(const LinkLocalNamespace& space, const std::string& config, const std::string& host,
               const std::string& port, const std::string& user) {
  std::vector<std::string> argv = space.In();
  argv.insert(argv.end(),
              {kSsh, "-F", config, "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
               "UpdateHostKeys=no", "-o", "PubkeyAuthentication=no", "-o", "ConnectTimeout=20"});
  if (!port.empty()) argv.insert(argv.end(), {"-p", port});
  argv.insert(argv.end(), {"-l", user, host, "true"});
  ProcessResult result = RunProcess(argv, testsupport::ProcessOptions{{}, "", 30, ""});
  if (result.err.find("Host key verification failed.") != std::string::npos) {
    return Verdict::kRefused;
  }
  if (result.err.find("Permission denied") != std::string::npos) return Verdict::kAccepted;
  if (result.err.find("percent_expand") != std::string::npos) {
    return Verdict::kConfigurationRefused;
  }
  return Verdict::kOther;
}

Verdict VerdictOf(const ProcessResult& result) {
  if (result.exitStatus == 0 && result.out == "Command ran successfully") {
    return Verdict::kAccepted;
  }
  const std::string prefix = "Connection attempt failed failed with return code ";
  if (result.exitStatus == 4 && result.out == prefix + "4004: A security error has occurred.\n") {
    return Verdict::kRefused;
  }
  if (result.exitStatus == 4 && result.out.rfind(prefix + "4001:", 0) == 0) {
    return Verdict::kConfigurationRefused;
  }
  return Verdict::kOther;
}

// known_hosts with `line` hashed as `ssh-keygen -H` hashes it.
std::string Hashed(const std::string& line) {
  TempHome work;
  const std::string file = work.path() + "/known_hosts";
  WriteText(file, line);
  if (RunProcess({kSshKeygen, "-q", "-H", "-f", file}).exitStatus != 0) return "";
  return testsupport::ReadFile(file);
}

TEST(LinkLocal, AZonedAddressIsReachedAndItsKeyJudgedAsSshJudgesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  if (access(kIp, X_OK) != 0) GTEST_SKIP() << "iproute2's ip is not installed";
  if (access(kSsh, X_OK) != 0) GTEST_SKIP() << "OpenSSH's ssh is not installed";
  LinkLocalNamespace space;
  if (!space.failure().empty()) GTEST_SKIP() << "no network namespace: " << space.failure();
  testhost::HostOptions options;
  // Every address of the namespace: the host is found only where the zone says.
  options.listen = "::";
  options.wrapper = space.In();
  testhost::TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  const std::string port = std::to_string(host.port());
  // "[ADDR]:PORT TYPE BASE64": the host's key, and another one.
  const std::string key = host.knownHostsLine().substr(host.knownHostsLine().find(' ') + 1);
  TempHome keys;
  ASSERT_EQ(RunProcess({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-f", keys.path() + "/other"})
                .exitStatus,
            0);
  std::string other = testsupport::ReadFile(keys.path() + "/other.pub");
  other = other.substr(0, other.find(' ', other.find(' ') + 1));
  const std::string listed = "[fe80::1%lo]:" + port;
  const Verdict kYes = Verdict::kAccepted, kNo = Verdict::kRefused;
  const struct {
    std::string system;  // karsode's argument; ssh is given the host and the port apart
    std::string sshHost;
    std::string config;  // before the known_hosts file is named
    std::string knownHosts;
    Verdict expected;  // ssh's
    const char* why;
  } rows[] = {
      {"[fe80::1%lo]:" + port, "fe80::1%lo", "", listed + " " + key + "\n", kYes,
       "listed under the address with its zone"},
      {"[fe80::1%lo]:" + port, "fe80::1%lo", "", "[fe80::1]:" + port + " " + key + "\n", kNo,
       "listed without the zone: another name"},
      {"[fe80::1%lo]:" + port, "fe80::1%lo", "", "[fe80::1%eth0]:" + port + " " + key + "\n", kNo,
       "listed under another interface"},
      {"[fe80::1%lo]:" + port, "fe80::1%lo", "", listed + " " + other + "\n", kNo,
       "another key under the address with its zone"},
      {"[fe80::1%lo]:" + port, "fe80::1%lo", "", "[fe80::1%1]:" + port + " " + key + "\n", kNo,
       "listed under the interface's number: ssh looks the name up"},
      {"[fe80::1%1]:" + port, "fe80::1%1", "", listed + " " + key + "\n", kYes,
       "the interface given by its number is looked up by its name"},
      {"[FE80:0::1%lo]:" + port, "FE80:0::1%lo", "", listed + " " + key + "\n", kYes,
       "the address in another spelling is looked up in its standard form"},
      {"[fe80::1%lo]:" + port, "fe80::1%lo", "", "[fe80::*%lo]:" + port + " " + key + "\n", kYes,
       "a pattern that takes in the zone"},
      {"[fe80::1%lo]:" + port, "fe80::1%lo", "", "fe80::1%lo " + key + "\n", kYes,
       "listed under the bare address with its zone"},
      {"[fe80::1%lo]:" + port, "fe80::1%lo", "", Hashed(listed + " " + key + "\n"), kYes,
       "a hashed name of the address with its zone"},
      {"zoned", "zoned", "Host zoned\n  HostName fe80::1%%lo\n  Port " + port + "\n",
       listed + " " + key + "\n", kYes, "a HostName with its zone's '%' written as %%"},
      {"zoned", "zoned", "Host zoned\n  HostName fe80::1%lo\n  Port " + port + "\n",
       listed + " " + key + "\n", Verdict::kConfigurationRefused,
       "a HostName with a bare '%': an unknown escape"},
  };
  for (const auto& row : rows) {
    TempHome home;
    const std::string knownHosts = home.path() + "/known_hosts";
    WriteText(knownHosts, row.knownHosts);
    const std::string config = row.config + "Host *\n  UserKnownHostsFile " + knownHosts +
                               "\n  GlobalKnownHostsFile none\n";
    home.WriteFile(".ssh/config", config);
    ASSERT_EQ(chmod((home.sshDirectory() + "/config").c_str(), 0600), 0);
    WriteText(home.path() + "/ssh_config", config);
    const bool aliased = row.system == row.sshHost;
    Verdict ssh =
        AskSsh(space, home.path() + "/ssh_config", row.sshHost, aliased ? "" : port, host.user());
    ProcessResult karsode =
        RunKarsode(home, "true", row.system, host.user(), host.password(), 60, space.In());
    EXPECT_EQ(ssh, row.expected) << "ssh: " << row.why << " (" << VerdictName(ssh) << ")";
    EXPECT_EQ(VerdictOf(karsode), ssh) << "karsode: " << row.why << "\n" << karsode.out;
    EXPECT_EQ(karsode.err, "") << row.why;
  }
}

TEST(LinkLocal, AZoneWithoutSuchAnInterfaceDoesNotResolve) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  if (access(kIp, X_OK) != 0) GTEST_SKIP() << "iproute2's ip is not installed";
  LinkLocalNamespace space;
  if (!space.failure().empty()) GTEST_SKIP() << "no network namespace: " << space.failure();
  TempHome home;
  home.WriteFile(".ssh/config", "GlobalKnownHostsFile none\n");
  ASSERT_EQ(chmod((home.sshDirectory() + "/config").c_str(), 0600), 0);
  // Only lo is there: ssh too finds no address for the text and reads it as a name that does
  // not resolve.
  ProcessResult karsode =
      RunKarsode(home, "true", "[fe80::1%nosuchif0]:22", "user", "secret", 60, space.In());
  EXPECT_EQ(karsode.exitStatus, 4);
  EXPECT_EQ(karsode.out.substr(0, 56), "Connection attempt failed failed with return code 4012: ");
}

}  // namespace
