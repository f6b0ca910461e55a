// karsode started with standard input, output or error closed, as some job managers start their
// jobs: the connection must never take one of those numbers, or the report would be written into
// it at the end of the run. Against the test host and against sshd, which says in its log when
// bytes that are not SSH arrive on a connection ("Bad packet length", "Connection corrupted").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sshd/sshd_fixture.h"
#include "tests/support/files.h"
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

// ---- A job's limit on descriptors (ulimit -n) ----

const char kNoDescriptors[] =
    "Connection attempt failed failed with return code 8: Insufficient memory.\n";

// karsode "command" system user password behind a shell that first sets the limit to `limit`
// descriptors, started in the background with its output going to `output`. Every run of the
// test starts the same way, so that each sees the same descriptors open before its own.
pid_t StartLimited(int limit, const std::string& command, const std::string& system,
                   const testhost::TestHost& host, const TempHome& home, const std::string& output,
                   const std::string& opensslConf = "") {
  return testsupport::StartProcess(
      {"/bin/sh", "-c", "ulimit -n \"$0\" && exec \"$@\"", std::to_string(limit), KARSODE_PATH,
       command, system, host.user(), host.password()},
      {{"HOME", home.path()}, {"OPENSSL_CONF", opensslConf}}, output);
}

// Waits for the child to end (reaping it) or `stop` to come true; its exit status once it has
// ended, -1 when it was ended by a signal, -2 while it runs.
int WaitForChild(
    pid_t pid, const std::function<bool()>& stop = [] { return false; }) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (stop() || std::chrono::steady_clock::now() > deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Under any limit a run either goes through or is refused before it starts with code 8: never a
// configuration error (a file that could not be opened is not a bad file), never a run without
// the crypto library's configuration, and never one that a stop signal would end without a
// report. Four descriptors leave no room for the stop signals' pipe beside the connection, five
// none for the connection beside the pipe. At the smallest limit that works, a stop signal
// during the command is still reported and passed on to the command.
TEST(DescriptorLimit, ARunGoesThroughOrIsRefusedWithCode8) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks (the leak check at exit, UBSan's look at memory through a pipe)
  // need descriptors that the limit does not leave them, and fail where the program does not.
  GTEST_SKIP() << "a sanitizer build needs descriptors of its own";
#endif
  testhost::TestHost host;
  ASSERT_EQ(host.failure(), "");
  TempHome home;
  home.TrustHost(host.knownHostsLine());
  const std::string& line = host.knownHostsLine();
  home.AddKnownHost("[localhost]:" + std::to_string(host.port()), line.substr(line.find(' ') + 1));
  const std::string output = home.path() + "/karsode.out";
  // With an empty configuration of the crypto library, which holds few descriptors open while it
  // loads, the name lookup is what runs short first.
  home.WriteFile("openssl.cnf", "");
  // A configuration that leaves no algorithms, in a file that another includes: the run fails
  // where it is read, and goes through where libcrypto has passed over it.
  home.WriteFile("null-provider.cnf",
                 "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                 "[provider_sect]\nnull = null_sect\n[null_sect]\nactivate = 1\n");
  home.WriteFile("including.cnf", ".include " + home.path() + "/null-provider.cnf\n");
  const std::string name = "localhost:" + std::to_string(host.port());
  const std::string kSuccess = "Command ran successfully";
  const std::string kNoAlgorithms =
      "Connection attempt failed failed with return code 4019: A communications error occurred.\n";
  const struct {
    std::string system;
    std::string opensslConf;
    std::string out;  // once the limit leaves enough
    const char* why;
  } systems[] = {
      {host.system(), "", kSuccess, "an address"},
      // The lookup reads files and opens sockets of its own, on a thread of its own.
      {name, "", kSuccess, "a name to look up"},
      {name, home.path() + "/openssl.cnf", kSuccess,
       "a name to look up, the crypto library's file empty"},
      {host.system(), home.path() + "/including.cnf", kNoAlgorithms,
       "the crypto library's configuration is never passed over"},
  };
  int smallest = 0;
  for (const auto& system : systems) {
    int works = 0;
    for (int limit = 4; limit <= 24; ++limit) {
      SCOPED_TRACE(std::string(system.why) + ", ulimit -n " + std::to_string(limit));
      pid_t pid =
          StartLimited(limit, "true", system.system, host, home, output, system.opensslConf);
      ASSERT_GT(pid, 0);
      const int exitStatus = WaitForChild(pid);
      const std::string out = testsupport::ReadFile(output);
      if (limit <= 5 || (works == 0 && out == kNoDescriptors)) {
        EXPECT_EQ(out, kNoDescriptors);
        EXPECT_EQ(exitStatus, 4);
        continue;
      }
      // Once a limit works, every larger one does.
      EXPECT_EQ(out, system.out);
      EXPECT_EQ(exitStatus, system.out == kSuccess ? 0 : 4);
      if (works == 0) works = limit;
    }
    ASSERT_NE(works, 0) << system.why << ": no limit up to 24 descriptors let a run through";
    if (smallest == 0) smallest = works;
  }

  SCOPED_TRACE("a stop signal under ulimit -n " + std::to_string(smallest));
  const std::string running = home.path() + "/running";
  const std::string seconds = "61." + std::to_string(getpid());
  pid_t pid =
      StartLimited(smallest, "echo started >&2; touch " + running + "; exec sleep " + seconds,
                   host.system(), host, home, output);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitForChild(pid, [&] { return access(running.c_str(), F_OK) == 0; }), -2)
      << testsupport::ReadFile(output);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForChild(pid), 4) << "a stop signal ended karsode without a report";
  EXPECT_EQ(testsupport::ReadFile(output),
            "Run Command failed with return code 6013\nstarted\n"
            "karsode was stopped by signal TERM; the command was ended by signal TERM.\n");
  EXPECT_EQ(testsupport::ProcessesStillRunning("sleep " + seconds, 10), std::vector<int>())
      << "the command outlived the run";
}

}  // namespace
