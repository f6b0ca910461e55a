// karsode run as a process against our own test host: sign-on, the faults by which a command can
// end, and outputs too large to keep. Host keys and the ordinary ways a command ends are tried
// against sshd and the test host alike (both_hosts_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace testhost {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char* const SuccessText = "Command ran successfully";
const char* const SecurityError =
    "Connection attempt failed failed with return code 4004: A security error has occurred.\n";

// ---- Sign-on ----

struct SignOnCase {
  const char* name;
  const char* auth;
  const char* listen;
  bool rightPassword;
  int exitStatus;
  const char* out;
};

void PrintTo(const SignOnCase& row, std::ostream* out) { *out << row.name; }

class SignOn : public ::testing::TestWithParam<SignOnCase> {};

TEST_P(SignOn, AnswersWithTheExactReport) {
  const SignOnCase& c = GetParam();
  HostOptions options;
  options.auth = c.auth;
  options.listen = c.listen;
  TestHost host(options);
  if (host.failure().find("cannot listen") != std::string::npos)
    GTEST_SKIP() << "no such loopback address here: " << host.failure();
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  testsupport::ProcessResult r =
      RunKarsode(home, "true", host.system(), host.user(),
                 c.rightPassword ? host.password() : host.password() + "x");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.exitStatus, c.exitStatus);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(host.authLog(), HasSubstr("password_received=yes"));
}

INSTANTIATE_TEST_SUITE_P(
    TestHost, SignOn,
    ::testing::Values(
        // The two methods the client may use, each alone, so that neither hides behind the other.
        SignOnCase{"Password", "password", "127.0.0.1", true, 0, SuccessText},
        SignOnCase{"KeyboardInteractive", "keyboard-interactive", "127.0.0.1", true, 0,
                   SuccessText},
        SignOnCase{"EitherMethod", "both", "127.0.0.1", true, 0, SuccessText},
        // "[::1]:port", and a known_hosts entry written for it.
        SignOnCase{"OverIpv6", "both", "::1", true, 0, SuccessText},
        // A refused password is a security error, never a retry with a prompt.
        SignOnCase{"WrongPassword", "password", "127.0.0.1", false, 4, SecurityError},
        SignOnCase{"WrongKeyboardAnswer", "keyboard-interactive", "127.0.0.1", false, 4,
                   SecurityError}),
    [](const ::testing::TestParamInfo<SignOnCase>& row) { return std::string(row.param.name); });

// User names that hosts take and libssh's own user option refuses go to the host as given: a
// domain account as Windows hosts running OpenSSH name it, a machine account, and names with the
// other characters that libssh's check stops at. Both methods, as each sends the name itself.
TEST(TestHost, UserNamesGoToTheHostAsGiven) {
  const char* const names[] = {"DOMAIN\\user", "host$",      "-dash-first",
                               "quote'name",   "semi;colon", "tr\xc3\xa4ger"};
  for (const char* auth : {"password", "keyboard-interactive"}) {
    for (const char* name : names) {
      HostOptions options;
      options.auth = auth;
      options.user = name;
      TestHost host(options);
      ASSERT_EQ(host.failure(), "");
      testsupport::TempHome home;
      home.TrustHost(host.knownHostsLine());

      testsupport::ProcessResult r =
          RunKarsode(home, "true", host.system(), host.user(), host.password());
      EXPECT_EQ(r.out, SuccessText) << name << " by " << auth;
      EXPECT_THAT(host.authLog(), HasSubstr(std::string(" user=") + name + " "))
          << name << " by " << auth;
    }
  }
}

// ---- How a command ends ----

struct RunCase {
  const char* name;
  const char* fault;
  const char* command;
  // The whole output when `exact`, otherwise its start; `lastLine` is checked when not empty.
  bool exact;
  const char* out;
  const char* lastLineMatches;
};

void PrintTo(const RunCase& row, std::ostream* out) { *out << row.name; }

class RunOutcome : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunOutcome, IsReported) {
  const RunCase& c = GetParam();
  HostOptions options;
  options.fault = c.fault;
  TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  testsupport::ProcessResult r =
      RunKarsode(home, c.command, host.system(), host.user(), host.password());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_EQ(r.err, "");
  if (c.exact) {
    EXPECT_EQ(r.out, c.out);
  } else {
    EXPECT_THAT(r.out, StartsWith(c.out));
  }
  if (*c.lastLineMatches != '\0') {
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex(c.lastLineMatches)))
        << "last line: " << lines.back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    TestHost, RunOutcome,
    ::testing::Values(
        // The signal name arrives only through the exit-signal message.
        RunCase{"ExitSignalReported", "exit-signal", "echo partial >&2", true,
                "Run Command failed with return code 6013\npartial\n"
                "Command was ended by signal TERM.\n",
                ""},
        // A channel that closes without saying how the command ended is no success.
        RunCase{"NoExitStatus", "no-exit-status", "true", true,
                "Run Command failed with return code 6013\n"
                "Command ended without an exit status.\n",
                ""},
        RunCase{"ChannelProhibited", "channel-prohibited", "true", false,
                "Run Command failed with return code 8500", ""},
        RunCase{"ExecRefused", "exec-refused", "true", false,
                "Run Command failed with return code 6011", ""},
        // The host goes away after some output while the command still runs.
        RunCase{"DroppedMidCommand", "drop-mid-command", "echo started >&2; sleep 30", false,
                "Run Command failed with return code 4019\n", "[Cc]onnection.*lost"}),
    [](const ::testing::TestParamInfo<RunCase>& row) { return std::string(row.param.name); });

TEST(TestHost, CommandReadingStandardInputSeesItsEnd) {
  TestHost host;
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  testsupport::ProcessResult r =
      RunKarsode(home, "cat; read line; exit 0", host.system(), host.user(), host.password(), 30);
  EXPECT_FALSE(r.timedOut) << "the remote command waited for input that never comes";
  EXPECT_EQ(r.out, SuccessText);
  EXPECT_EQ(r.exitStatus, 0);
}

// ---- Outputs too large to keep ----

TEST(TestHost, LargeStandardOutputIsDrainedAndDropped) {
  TestHost host;
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  testsupport::ProcessResult r =
      RunKarsode(home, "head -c 100000000 /dev/zero", host.system(), host.user(), host.password(),
                 120, {}, MeasuredMemoryEnvironment());
  EXPECT_EQ(r.out, SuccessText);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_LT(r.peakRssKiB, 64 * 1024) << "standard output must not be kept";
}

TEST(TestHost, LargeErrorOutputKeepsOnlyTheLastLines) {
  TestHost host;
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  // 2,000,000 lines of 50 bytes (100 MB), then one more that must be among those kept.
  const std::string line(49, 'e');
  const long writtenLines = 2000001;
  std::string command = "yes " + line + " | head -c 100000000 >&2; echo the last line >&2; exit 7";
  testsupport::ProcessResult r = RunKarsode(home, command, host.system(), host.user(),
                                            host.password(), 180, {}, MeasuredMemoryEnvironment());
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_LT(r.peakRssKiB, 64 * 1024) << "error output must be bounded in memory";

  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 4U) << r.out.substr(0, 2000);
  EXPECT_EQ(lines.front(), "Run Command failed with return code 6013");
  EXPECT_EQ(lines[lines.size() - 2], "the last line");
  EXPECT_EQ(lines.back(), "Command exited with status 7.");

  long dropped = -1;
  long kept = 0;
  std::regex dropMessage("^([0-9]+) earlier lines of error output were not kept\\.$");
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::smatch match;
    if (std::regex_match(lines[i], match, dropMessage)) {
      dropped = std::stol(match[1].str());
    } else {
      EXPECT_TRUE(lines[i] == line || lines[i] == "the last line")
          << "line " << i << ": " << lines[i];
      ++kept;
    }
  }
  ASSERT_GE(dropped, 0) << "no message says how many lines were not kept";
  EXPECT_EQ(dropped + kept, writtenLines) << "every line is either kept or counted as dropped";
  EXPECT_LE(kept, 1000);
}

}  // namespace
}  // namespace testhost
