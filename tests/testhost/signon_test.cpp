// karsode against hosts that answer a sign-on in the less common ways: each ends the run at once
// with the code that says what happened, and no host gets more than one counted attempt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace testhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const SuccessText = "Command ran successfully";
const char* const SecurityError =
    "Connection attempt failed failed with return code 4004: A security error has occurred.\n";

struct SignOnAnswerCase {
  const char* name;
  // An empty program is karsode-testhost.
  const char* program;
  const char* auth;
  const char* fault;
  bool rightPassword;
  const char* out;
  // A method that must never be tried, such as a blind password to a host that does not take it.
  const char* neverTried;
};

void PrintTo(const SignOnAnswerCase& row, std::ostream* out) { *out << row.name; }

class SignOnAnswer : public ::testing::TestWithParam<SignOnAnswerCase> {};

TEST_P(SignOnAnswer, EndsAtOnceWithItsCode) {
  const SignOnAnswerCase& c = GetParam();
  HostOptions options;
  options.program = c.program;
  options.auth = c.auth;
  options.fault = c.fault;
  TestHost host(options);
  if (host.failure().find("No module named 'paramiko'") != std::string::npos) {
    GTEST_SKIP() << "Paramiko is not installed (Debian package python3-paramiko)";
  }
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  testsupport::ProcessResult r =
      RunKarsode(home, "true", host.system(), host.user(),
                 c.rightPassword ? host.password() : host.password() + "x", 40);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.exitStatus, std::string(c.out) == SuccessText ? 0 : 4);
  EXPECT_EQ(r.err, "");
  // An unnoticed answer would cost the whole set-up limit and end as a communications error
  // (4019), which the report above tells apart; the run must end of itself.
  EXPECT_FALSE(r.timedOut) << "the host's answer was not noticed";
  if (*c.neverTried != '\0') {
    EXPECT_THAT(host.authLog(), Not(HasSubstr(std::string("method=") + c.neverTried + " ")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    TestHost, SignOnAnswer,
    ::testing::Values(
        // The host sends DISCONNECT instead of a failure: a refusal, not a broken network.
        SignOnAnswerCase{"DisconnectOnWrongPassword", "", "password",
                         "disconnect-on-wrong-password", false, SecurityError, ""},
        // The same without a DISCONNECT message: the connection just closes, as Dropbear does.
        SignOnAnswerCase{"CloseOnWrongPassword", "", "password", "close-on-wrong-password", false,
                         SecurityError, ""},
        // The right password still works there.
        SignOnAnswerCase{"DisconnectingHostRightPassword", "", "password",
                         "disconnect-on-wrong-password", true, SuccessText, ""},
        // Message 60 in answer to the password: the host wants a new one. libssh rejects it.
        SignOnAnswerCase{"PasswordChangeDemanded", KARSODE_PASSWORD_CHANGE_HOST_PATH, "password",
                         "", true, SecurityError, ""},
        // Round after round without a decision: refused once our round limit is reached.
        SignOnAnswerCase{"KeyboardRoundsBeyondTheLimit", "", "keyboard-interactive",
                         "endless-keyboard-rounds", true, SecurityError, ""},
        // A host that takes keyboard-interactive only never sees a password request, which it
        // would count as a failed attempt.
        SignOnAnswerCase{"KeyboardInteractiveOnlyGetsNoPasswordRequest", "", "keyboard-interactive",
                         "", true, SuccessText, "password"},
        SignOnAnswerCase{"PasswordOnlyGetsNoKeyboardRequest", "", "password", "", false,
                         SecurityError, "keyboard-interactive"}),
    [](const ::testing::TestParamInfo<SignOnAnswerCase>& row) {
      return std::string(row.param.name);
    });

// On a host that takes passwords the one counted request is the password; the "none" request
// before it only asks which methods the host offers.
TEST(TestHost, OneCountedAttemptOnAPasswordHost) {
  TestHost host;
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  testsupport::ProcessResult r =
      RunKarsode(home, "true", host.system(), host.user(), host.password() + "x");
  EXPECT_EQ(r.out, SecurityError);
  std::vector<std::string> counted;
  for (const std::string& line : Lines(host.authLog())) {
    if (line.find("method=none ") == std::string::npos) counted.push_back(line);
  }
  ASSERT_EQ(counted.size(), 1U) << host.authLog();
  EXPECT_THAT(counted[0], HasSubstr("method=password "));
}

// Whatever runs out first under a tight limit on address space (the name-lookup thread's stack,
// the crypto library's allocations in key exchange, libssh's own), set-up reports code 8, and
// never crashes. The limits are swept upwards in small steps, from where the program cannot even
// load its libraries to where the run succeeds, so that no build's memory layout escapes.
TEST(TestHost, OutOfMemoryDuringSetUpIsInsufficientMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "AddressSanitizer reserves terabytes of address space and cannot run under a limit";
#endif
  TestHost host;
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());
  const std::string insufficientMemory =
      "Connection attempt failed failed with return code 8: Insufficient memory.\n";

  bool started = false;
  int reportedMemory = 0;
  bool succeeded = false;
  for (long kib = 8L * 1024; kib <= 64L * 1024 && !succeeded; kib += 256) {
    testsupport::ProcessResult r =
        RunKarsode(home, "true", host.system(), host.user(), host.password(), 20,
                   {"/usr/bin/prlimit", "--as=" + std::to_string(kib * 1024)});
    // Below some limit the dynamic loader or a library's start-up fails before karsode runs.
    if (!started && r.out.empty()) continue;
    started = true;
    succeeded = r.out == SuccessText;
    if (!succeeded) {
      EXPECT_EQ(r.out, insufficientMemory) << "address space limited to " << kib << " KiB";
      EXPECT_EQ(r.exitStatus, 4) << kib << " KiB";
      EXPECT_EQ(r.err, "") << kib << " KiB";
      if (r.out == insufficientMemory) ++reportedMemory;
    }
  }
  EXPECT_TRUE(succeeded) << "no limit up to 64 MiB let the run succeed";
  EXPECT_GT(reportedMemory, 0) << "no limit made set-up run out of memory";
}

// A user id with no account, for runs under a limit that root would not feel; 0 when none is
// free. Its own, so that no other process of the machine counts against the limit.
uid_t UnusedUserId() {
  for (uid_t uid = 61000 + static_cast<uid_t>(getpid() % 1000); uid < 65000; ++uid) {
    if (getpwuid(uid) == nullptr) return uid;
  }
  return 0;
}

// Under a limit of one process for its user, karsode's own, no thread can be started: a numeric
// address needs none (it is parsed, not looked up), while a name still needs the lookup's thread
// and is refused as short of resources.
TEST(TestHost, ThreadLimitLeavesNumericAddressesAlone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "LeakSanitizer starts a thread of its own at exit, which the limit refuses";
#endif
  if (getuid() != 0) GTEST_SKIP() << "needs root to run karsode as a user of its own";
  uid_t uid = UnusedUserId();
  ASSERT_NE(uid, 0U);
  TestHost host;
  ASSERT_EQ(host.failure(), "");
  const std::string port = std::to_string(host.port());
  const struct {
    const char* why;
    std::string system;
    const char* out;
  } rows[] = {
      {"a numeric address", "127.0.0.1:" + port, SuccessText},
      {"a name, which needs the lookup thread", "localhost:" + port,
       "Connection attempt failed failed with return code 8: Insufficient memory.\n"},
  };
  for (const auto& row : rows) {
    testsupport::TempHome home;
    home.WriteFile(".ssh/known_hosts", host.knownHostsLine() + "\n");
    for (const std::string& path : {home.path(), home.sshDirectory(), home.knownHostsPath()}) {
      ASSERT_EQ(chown(path.c_str(), uid, 65534), 0) << path;
    }
    testsupport::ProcessResult r =
        RunKarsode(home, "true", row.system, host.user(), host.password(), 30,
                   {"/usr/bin/prlimit", "--nproc=1", "/usr/bin/setpriv",
                    "--reuid=" + std::to_string(uid), "--regid=65534", "--clear-groups"});
    EXPECT_EQ(r.out, row.out) << row.why;
    EXPECT_EQ(r.err, "") << row.why;
  }
}

}  // namespace
}  // namespace testhost
