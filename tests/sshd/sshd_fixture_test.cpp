// The sshd fixture itself: as root it makes real accounts, and none may outlive its test.
#include "tests/sshd/sshd_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace sshdtest;

// The passwd lines of the fixture's accounts for `dir`, which their comment field names.
std::string AccountsFor(const std::string& dir) {
  std::istringstream passwd(RunProcess({"/usr/bin/getent", "passwd"}).out);
  std::string accounts;
  for (std::string line; std::getline(passwd, line);) {
    if (line.rfind("ksdt", 0) == 0 && line.find(" dir=" + dir + ":") != std::string::npos) {
      accounts += line + "\n";
    }
  }
  return accounts;
}

// A folder of the test's own for the fixture to start in, removed however the test ends (a skip
// too: the fixture turns a start down before it has made anything there).
class TempDirectory {
 public:
  TempDirectory() {
    char pattern[] = "/tmp/karsode-fixture-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDirectory() {
    if (!path_.empty()) testsupport::RemoveTree(path_);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(SshdFixtureTest, AccountsOfOwnersThatAreGoneAreSweptAway) {
  // Started by a shell that ends at once, as a test killed midway would: the account stays.
  TempDirectory parent;
  ASSERT_NE(parent.path(), "");
  std::string dir = parent.path() + "/sshd";
  ProcessResult started = RunProcess(
      {"/bin/sh", "-c", "\"$0\" start \"$1\"; status=$?; exit $status", SSHD_FIXTURE_PATH, dir});
  if (started.exitStatus == 77) GTEST_SKIP() << started.err;
  ASSERT_EQ(started.exitStatus, 0) << started.err;
  std::string user = ReadFile(dir + "/user");
  while (!user.empty() && user.back() == '\n') user.pop_back();
  ASSERT_NE(getpwnam(user.c_str()), nullptr) << "the left-behind account exists";

  // The next start of any fixture removes it, with its sshd and folder.
  START_SSHD(sshd, {});
  EXPECT_EQ(getpwnam(user.c_str()), nullptr) << user << " was not swept";
  if (getpwnam(user.c_str()) != nullptr) RunProcess({SSHD_FIXTURE_PATH, "stop", dir});
  EXPECT_NE(access(dir.c_str(), F_OK), 0) << "its folder was not removed";
  EXPECT_EQ(AccountsFor(dir), "");
  EXPECT_NE(getpwnam(sshd->User().c_str()), nullptr) << "a live owner's account stays";
}

TEST(SshdFixtureTest, AStartThatFailsPartWayLeavesNothingBehind) {
  const struct {
    const char* why;
    // A file put in the folder before the start, empty for none.
    const char* existingFile;
    std::vector<std::string> options;
  } rows[] = {
      {"sshd will not take its configuration", "", {"--config-line", "NoSuchKeyword yes"}},
      {"a step of the set-up fails (a host key is there already)", "host_ed25519_key", {}},
  };
  for (const auto& row : rows) {
    TempDirectory parent;
    ASSERT_NE(parent.path(), "");
    std::string dir = parent.path() + "/sshd";
    if (*row.existingFile != '\0') {
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      std::ofstream(dir + "/" + row.existingFile) << "not a key\n";
    }
    std::vector<std::string> argv = {SSHD_FIXTURE_PATH, "start", dir};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    ProcessResult started = RunProcess(argv);
    if (started.exitStatus == 77) GTEST_SKIP() << started.err;
    EXPECT_NE(started.exitStatus, 0) << row.why;
    std::string user = ReadFile(dir + "/user");
    while (!user.empty() && user.back() == '\n') user.pop_back();
    EXPECT_NE(access(dir.c_str(), F_OK), 0) << row.why << ": its folder stayed: " << started.err;
    if (!user.empty()) {
      EXPECT_EQ(getpwnam(user.c_str()), nullptr) << row.why << ": its account stayed";
    }
    EXPECT_EQ(AccountsFor(dir), "") << row.why;
    RunProcess({SSHD_FIXTURE_PATH, "stop", dir});
  }
}

// Something else listens on the port the fixture tries first, as another suite's sshd may on a
// busy machine: the fixture must not take that listener for its own sshd, but try another port.
TEST(SshdFixtureTest, AListenerThatIsNotItsOwnSshdIsNotTakenForIt) {
  int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(held, 8), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string heldPort = std::to_string(ntohs(address.sin_port));

  START_SSHD(sshd, {}, {{"SSHD_FIXTURE_FIRST_PORT", heldPort}});
  EXPECT_NE(sshd->Port(), heldPort);
  TempHome home;
  home.TrustHost(sshd->KnownHostsLine());
  ProcessResult result =
      RunKarsode(home, "true", "127.0.0.1:" + sshd->Port(), sshd->User(), sshd->Password(), 30);
  EXPECT_EQ(result.out, "Command ran successfully");
  close(held);
}

}  // namespace
