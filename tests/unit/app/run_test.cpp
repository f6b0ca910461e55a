// The run sequence in process, against the recording fake: which calls each path makes and what
// it prints.
#include "app/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/connection.h"
#include "tests/fake/fake_client.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test scripts the fake, hands an argument list to Run and compares the exit status, the
// captured output and the recorded operations with what that path must give. Run builds an argv
// and calls RunProgram directly, so the fake's script and records and the global connectionHandles
// outlive a run and are reset around each test. A script must therefore be set after the reset and
// before Run. Return codes show up in the printed text, while the status is ExitSuccess or
// ExitFailure.
struct Outcome {
  int status;
  std::string out;
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    // The handles belong to the connection code, not to the fake, so they are cleared separately:
    // one left over would add a release call to the next test's record.
    connectionHandles = {0, 0, 0};
  }
  void TearDown() override { SetUp(); }

  // Runs the program on writable copies of the arguments, as the process start-up gives them.
  static Outcome Run(std::vector<std::string> arguments) {
    // The program name takes slot 0, so {"cmd", "sys", "user", "pw"} arrives with an argc of 5.
    // The list is a by-value copy, which keeps the caller's own size unchanged.
    arguments.insert(arguments.begin(), "karsode");
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
      storage.emplace_back(a.begin(), a.end());
      storage.back().push_back('\0');
    }
    // Appending the terminator can move a buffer, so the pointers are taken only once all copies
    // are complete.
    for (std::vector<char>& s : storage) argv.push_back(s.data());
    // argv[argc] is null, as at a real start; argc does not count it.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = RunProgram(static_cast<int>(arguments.size()), argv.data());
    return {status, testing::internal::GetCapturedStdout()};
  }
};

TEST_F(RunTest, WrongArgumentCountPrintsUsageAndCallsNothing) {
  testing::internal::CaptureStdout();
  PrintUsage();
  const std::string usage = testing::internal::GetCapturedStdout();
  // An empty usage text would let a program that prints nothing pass the comparisons below.
  ASSERT_FALSE(usage.empty());

  // The sizes are 0, 1, 3, 5 and 5, around the accepted 4. The last row is what an unquoted
  // two-word command gives.
  const std::vector<std::vector<std::string>> counts = {{},
                                                        {"cmd"},
                                                        {"cmd", "sys", "user"},
                                                        {"cmd", "sys", "user", "pw", "extra"},
                                                        {"echo", "hi", "sys", "user", "pw"}};
  for (const std::vector<std::string>& arguments : counts) {
    fake::Reset();
    Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.status, ExitFailure) << arguments.size() << " arguments";
    EXPECT_EQ(outcome.out, usage) << arguments.size() << " arguments";
    EXPECT_THAT(fake::RecordedCalls(), IsEmpty()) << arguments.size() << " arguments";
  }
}

TEST_F(RunTest, SuccessPrintsOnlyTheSuccessTextWithoutLineEnd) {
  Outcome outcome = Run({"echo hi there", "sys", "user", "pw"});
  EXPECT_EQ(outcome.status, ExitSuccess);
  EXPECT_EQ(outcome.out, "Command ran successfully");
  EXPECT_THAT(fake::RecordedOperations(),
              ElementsAre("MakeErrorList", "MakeSystem", "SetSystemUser", "SetSystemPassword",
                          "SetSystemPromptMode", "StartRemoteCommand", "RunRemoteCommand",
                          "DropErrorList", "StopRemoteCommand", "DropSystem"));
  // Call 6 is RunRemoteCommand, and its argument 1 is the command text, which arrives as one
  // string with its spaces.
  EXPECT_EQ(fake::RecordedCalls()[6].arguments[1], "echo hi there");
}

TEST_F(RunTest, SetUpFailureIsReportedOnceAndClosed) {
  // Steps without a scripted code succeed, so set-up gets as far as its last step. That step
  // yields no command handle, which is why StopRemoteCommand is missing from the expected calls.
  fake::CurrentScript().codes["StartRemoteCommand"] = 4012;
  Outcome outcome = Run({"cmd", "sys", "user", "pw"});
  EXPECT_EQ(outcome.status, ExitFailure);
  EXPECT_EQ(
      outcome.out,
      "Connection attempt failed failed with return code 4012: Madrel system inactive or does "
      "not exist.\n");
  EXPECT_THAT(
      fake::RecordedOperations(),
      ElementsAre("MakeErrorList", "MakeSystem", "SetSystemUser", "SetSystemPassword",
                  "SetSystemPromptMode", "StartRemoteCommand", "DropErrorList", "DropSystem"));
}

TEST_F(RunTest, RunFailureIsReportedFromTheListBeforeItIsReleased) {
  fake::CurrentScript().codes["RunRemoteCommand"] = 6013;
  // The report prints these in reverse order: the first scripted message comes out last.
  fake::CurrentScript().messages = {"Command exited with status 3.", "ls: cannot access 'x'"};
  Outcome outcome = Run({"ls x", "sys", "user", "pw"});
  EXPECT_EQ(outcome.status, ExitFailure) << "the return code never becomes the exit status";
  EXPECT_EQ(outcome.out,
            "Run Command failed with return code 6013\n"
            "ls: cannot access 'x'\n"
            "Command exited with status 3.\n");
  EXPECT_THAT(fake::RecordedOperations(),
              ElementsAre("MakeErrorList", "MakeSystem", "SetSystemUser", "SetSystemPassword",
                          "SetSystemPromptMode", "StartRemoteCommand", "RunRemoteCommand",
                          "CountErrorList", "ReadErrorListText", "ReadErrorListText",
                          "DropErrorList", "StopRemoteCommand", "DropSystem"));
}

TEST_F(RunTest, AnyNonZeroRunCodeEndsWithFailure) {
  for (ReturnCode code : {1, -1, 4, 77, INT32_MIN}) {
    fake::Reset();
    fake::CurrentScript().codes["RunRemoteCommand"] = code;
    Outcome outcome = Run({"cmd", "sys", "user", "pw"});
    EXPECT_EQ(outcome.status, ExitFailure) << code;
    EXPECT_EQ(outcome.out, "Run Command failed with return code " + std::to_string(code) +
                               ": Unknown return code.\n")
        << "the empty list falls back to the return-code line";
  }
}

}  // namespace
