// karsode started with standard input, output or error closed, as some job managers start their
// jobs: the connection must never take one of those numbers, or the report would be written into
// it at the end of the run. Against the test host and against sshd, which says in its log when
// bytes that are not SSH arrive on a connection ("Bad packet length", "Connection corrupted").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/sshd/sshd_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempHome;

const char kCommand[] = "echo oops >&2; exit 2";
const char kReport[] =
    "Run Command failed with return code 6013\noops\nCommand exited with status 2.\n";

struct Closed {
  bool input, output, error;
  const char* why;
};

const Closed kRows[] = {
    {true, false, false, "standard input closed"},
    {false, true, false, "standard output closed: the report has nowhere to go"},
    {false, false, true, "standard error closed"},
    {true, true, true, "all three closed"},
};

ProcessResult RunWithClosed(const Closed& row, const TempHome& home, const std::string& system,
                            const std::string& user, const std::string& password) {
  ProcessOptions options;
  options.environment["HOME"] = home.path();
  options.timeoutSeconds = 30;
  options.inputClosed = row.input;
  options.outputClosed = row.output;
  options.errorClosed = row.error;
  return testsupport::RunProcess({KARSODE_PATH, kCommand, system, user, password}, options);
}

// sshd's log once it has logged the end of `connections` connections, however they ended.
std::string LogAfterConnectionsEnded(const sshdtest::Sshd& sshd, int connections) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::string log = sshd.Log();
    int ended = 0;
    for (const std::string& line : testhost::Lines(log)) {
      if (line.rfind("Connection closed by ", 0) == 0 ||
          line.find("Connection corrupted") != std::string::npos ||
          line.rfind("Received disconnect from ", 0) == 0)
        ++ended;
    }
    if (ended >= connections || std::chrono::steady_clock::now() >= deadline) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(ClosedStandardDescriptors, TheTestHostRunsTheCommandAndTheReportGoesNowhereElse) {
  testhost::TestHost host;
  ASSERT_EQ(host.failure(), "");
  TempHome home;
  home.TrustHost(host.knownHostsLine());
  for (const Closed& row : kRows) {
    SCOPED_TRACE(row.why);
    ProcessResult r = RunWithClosed(row, home, host.system(), host.user(), host.password());
    EXPECT_EQ(r.exitStatus, 4);
    EXPECT_EQ(r.out, row.output ? "" : kReport);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ClosedStandardDescriptors, SshdSeesNoBytesThatAreNotSsh) {
  auto sshd = sshdtest::StartSshd();
  if (!sshd->skipReason.empty()) GTEST_SKIP() << sshd->skipReason;
  ASSERT_TRUE(sshd->error.empty()) << sshd->error;
  TempHome home;
  home.TrustHost(sshd->KnownHostsLine());
  int connections = 0;
  size_t seen = 0;
  for (const Closed& row : kRows) {
    SCOPED_TRACE(row.why);
    ProcessResult r =
        RunWithClosed(row, home, "127.0.0.1:" + sshd->Port(), sshd->User(), sshd->Password());
    EXPECT_EQ(r.exitStatus, 4);
    EXPECT_EQ(r.out, row.output ? "" : kReport);
    // What sshd logged of this row's connection.
    std::string log = LogAfterConnectionsEnded(*sshd, ++connections);
    std::string connection = log.substr(std::min(seen, log.size()));
    seen = log.size();
    EXPECT_EQ(connection.find("Bad packet length"), std::string::npos) << connection;
    EXPECT_EQ(connection.find("Connection corrupted"), std::string::npos) << connection;
    EXPECT_NE(connection.find("Connection closed by "), std::string::npos) << connection;
  }
}

}  // namespace
