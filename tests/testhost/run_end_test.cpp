// karsode against our own test host at the end of a run: a host that reports how the command
// ended but never closes the channel, a reader of karsode's output that has gone, and text from
// the host that must not reach a terminal as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace testhost {
namespace {

// ---- The host says how the command ended, then neither ends the output nor closes ----

struct EndCase {
  const char* name;
  // STATE stands for the host's state directory.
  const char* command;
  int exitStatus;
  const char* out;
};

void PrintTo(const EndCase& row, std::ostream* out) { *out << row.name; }

class EndWithoutClose : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndWithoutClose, IsReportedAfterAShortGrace) {
  const EndCase& c = GetParam();
  HostOptions options;
  options.fault = "exit-status-no-close";
  TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  std::string command = c.command;
  for (size_t at; (at = command.find("STATE")) != std::string::npos;)
    command.replace(at, 5, host.stateDir());
  testsupport::ProcessResult r =
      RunKarsode(home, command, host.system(), host.user(), host.password(), 30);
  EXPECT_FALSE(r.timedOut) << "waited for a close that never comes";
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.exitStatus, c.exitStatus);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    TestHost, EndWithoutClose,
    ::testing::Values(
        EndCase{"Success", "true", 0, "Command ran successfully"},
        EndCase{
            "ExitStatus", "echo started >&2; exit 5", 4,
            "Run Command failed with return code 6013\nstarted\nCommand exited with status 5.\n"},
        EndCase{"Signal", "echo going >&2; kill -KILL $$", 4,
                "Run Command failed with return code 6013\ngoing\n"
                "Command was ended by signal KILL.\n"},
        // A background process writes once the host says that the exit status has gone out:
        // within the grace, its line is kept.
        EndCase{"ErrorOutputAfterTheExitStatus",
                "(for i in $(seq 1000); do grep -qs 'exit status sent' STATE/faults.log && break; "
                "sleep 0.01; done; echo late >&2) & echo early >&2; exit 3",
                4,
                "Run Command failed with return code 6013\nearly\nlate\n"
                "Command exited with status 3.\n"}),
    [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

// ---- The reader of karsode's output has gone ----

TEST(TestHost, ExitStatusHoldsWhenTheReaderHasGone) {
  TestHost host;
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  struct Row {
    const char* command;
    int exitStatus;
    const char* why;
  } rows[] = {
      {"seq 3000 >&2; exit 1", 4, "a report of 3,000 lines into a pipe nobody reads"},
      {"true", 0, "the command ran, whoever reads the text"},
  };
  for (const Row& row : rows) {
    testsupport::ProcessOptions options;
    options.environment["HOME"] = home.path();
    options.timeoutSeconds = 30;
    options.outputReaderGone = true;
    testsupport::ProcessResult r = testsupport::RunProcess(
        {KARSODE_PATH, row.command, host.system(), host.user(), host.password()}, options);
    EXPECT_EQ(r.signal, 0) << row.why;
    EXPECT_EQ(r.exitStatus, row.exitStatus) << row.why;
    EXPECT_EQ(r.err, "") << row.why;
  }
}

// ---- Text from the host ----

TEST(TestHost, TerminalControlsFromTheHostAreEscaped) {
  TestHost host;
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  // CSI as a C1 character, a raw C1 byte, a right-to-left override, then plain UTF-8 text.
  testsupport::ProcessResult r = RunKarsode(
      home, "printf 'a\\302\\2332J b\\233c \\342\\200\\256d caf\\303\\251\\n' >&2; exit 1",
      host.system(), host.user(), host.password(), 30);
  EXPECT_EQ(r.out,
            "Run Command failed with return code 6013\n"
            "a\\xc2\\x9b2J b\\x9bc \\xe2\\x80\\xaed caf\xc3\xa9\n"
            "Command exited with status 1.\n");
  EXPECT_EQ(r.exitStatus, 4);
}

}  // namespace
}  // namespace testhost
