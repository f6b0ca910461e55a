// Set-up, run and tear-down of the connection, against the recording fake.
#include "connection/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fake/fake_client.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The tests drive OpenConnection, RunCommand and CloseConnection, which share two globals:
// runRequest for the input and connectionHandles for what was obtained. The fake hands out 11 for
// the error list, 22 for the system and 33 for the command, so the recorded arguments show which
// handle went where. A handle of 0 means there is nothing to release, and CloseConnection goes by
// that alone. Since OpenConnection also overwrites the password buffer, a test that opens more
// than once calls SetUp again before each pass.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    connectionHandles = {0, 0, 0};
    std::memset(password_, 0, sizeof password_);
    std::strcpy(password_, "pass word");
    // The request points into the fixture's own buffer, so blanking the password through
    // runRequest changes password_ itself.
    runRequest = {"echo hi", "host.example", "QUSER", password_};
  }
  void TearDown() override {
    fake::Reset();
    connectionHandles = {0, 0, 0};
    // password_ goes away with the fixture, so the global request must not keep pointing at it.
    runRequest = {nullptr, nullptr, nullptr, nullptr};
  }

  // Runs f with standard output captured and answers what it wrote.
  template <typename F>
  std::string Captured(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }

  // Takes the number of calls recorded earlier and answers the operations after them. It must not
  // exceed the present count; when equal, the answer is empty.
  static std::vector<std::string> CallsSince(size_t first) {
    std::vector<std::string> operations = fake::RecordedOperations();
    return {operations.begin() + static_cast<long>(first), operations.end()};
  }

  char password_[16];
};

// The order matters: the failure test expects the part of this list up to and including the
// failing step.
const std::vector<std::string> SetUpSteps = {"MakeErrorList",       "MakeSystem",
                                             "SetSystemUser",       "SetSystemPassword",
                                             "SetSystemPromptMode", "StartRemoteCommand"};

TEST_F(ConnectionTest, FullRunCallsAndArguments) {
  std::string out = Captured([&] {
    EXPECT_EQ(OpenConnection(), ExitSuccess);
    EXPECT_EQ(RunCommand(), 0);
    CloseConnection();
  });
  EXPECT_EQ(out, "") << "a successful set-up and run print nothing here";

  const std::vector<fake::Call>& calls = fake::RecordedCalls();
  // This has to be an ASSERT, because the lines below index calls up to 9 and a shorter record
  // would be read past its end.
  ASSERT_THAT(fake::RecordedOperations(),
              ElementsAre("MakeErrorList", "MakeSystem", "SetSystemUser", "SetSystemPassword",
                          "SetSystemPromptMode", "StartRemoteCommand", "RunRemoteCommand",
                          "DropErrorList", "StopRemoteCommand", "DropSystem"));
  EXPECT_THAT(calls[1].arguments, ElementsAre("host.example", "&"));
  EXPECT_THAT(calls[2].arguments, ElementsAre("22", "QUSER"));
  // The fake noted this text during the call; the buffer itself has been blanked since.
  EXPECT_THAT(calls[3].arguments, ElementsAre("22", "pass word"));
  EXPECT_THAT(calls[4].arguments, ElementsAre("22", "2")) << "prompt mode never";
  EXPECT_THAT(calls[5].arguments, ElementsAre("22", "&"));
  EXPECT_THAT(calls[6].arguments, ElementsAre("33", "echo hi", "11"));
  EXPECT_THAT(calls[7].arguments, ElementsAre("11"));
  EXPECT_THAT(calls[8].arguments, ElementsAre("33"));
  EXPECT_THAT(calls[9].arguments, ElementsAre("22"));

  // The strings are the request's own, not copies.
  EXPECT_EQ(calls[1].stringAddresses[0], runRequest.system);
  EXPECT_EQ(calls[2].stringAddresses[0], runRequest.userID);
  EXPECT_EQ(calls[3].stringAddresses[0], runRequest.password);
  EXPECT_EQ(calls[6].stringAddresses[0], runRequest.command);

  EXPECT_EQ(connectionHandles.errorList, 0U);
  EXPECT_EQ(connectionHandles.commandHandle, 0U);
  EXPECT_EQ(connectionHandles.systemHandle, 0U);
}

// Each row fails one step without leaving a handle for it. A failing MakeErrorList leaves nothing
// to release, a failing MakeSystem only the list, and every later failure the list and the system.
TEST_F(ConnectionTest, SetUpStopsAtTheFirstFailureAndCloseReleasesWhatWasObtained) {
  struct Case {
    const char* failingStep;
    std::vector<std::string> releases;
  } cases[] = {
      {"MakeErrorList", {}},
      {"MakeSystem", {"DropErrorList"}},
      {"SetSystemUser", {"DropErrorList", "DropSystem"}},
      {"SetSystemPassword", {"DropErrorList", "DropSystem"}},
      {"SetSystemPromptMode", {"DropErrorList", "DropSystem"}},
      {"StartRemoteCommand", {"DropErrorList", "DropSystem"}},
  };
  for (const Case& c : cases) {
    // A full SetUp rather than only fake::Reset, because the previous pass left its handles behind
    // and blanked the password.
    SetUp();
    fake::CurrentScript().codes[c.failingStep] = 4004;
    int answer = 0;
    std::string out = Captured([&] { answer = OpenConnection(); });
    EXPECT_EQ(answer, ExitFailure) << c.failingStep;
    EXPECT_EQ(out,
              "Connection attempt failed failed with return code 4004: A security error has "
              "occurred.\n")
        << c.failingStep;

    // Marks where set-up ended, so that the calls made by CloseConnection can be told from it.
    size_t stepsMade = fake::RecordedCalls().size();
    auto failing = std::find(SetUpSteps.begin(), SetUpSteps.end(), c.failingStep);
    // The + 1 keeps the failing step itself in the range: for SetSystemUser, at index 2, the first
    // three steps are expected. Each failingStep must be named in SetUpSteps, or the range would
    // run past its end.
    EXPECT_THAT(fake::RecordedOperations(), ElementsAreArray(SetUpSteps.begin(), failing + 1))
        << "no step after the failing one runs";

    EXPECT_EQ(Captured([] { CloseConnection(); }), "") << c.failingStep;
    EXPECT_THAT(CallsSince(stepsMade), ElementsAreArray(c.releases)) << c.failingStep;
  }
}

// A step can report an error and still fill in its handle, here with 77. The release follows the
// handle and not the code, so a failing StartRemoteCommand now brings a StopRemoteCommand that the
// test above does not expect.
TEST_F(ConnectionTest, FailingStepThatLeavesAHandleHasItReleased) {
  struct Case {
    const char* failingStep;
    std::vector<std::string> releases;
  } cases[] = {
      {"MakeErrorList", {"DropErrorList"}},
      {"MakeSystem", {"DropErrorList", "DropSystem"}},
      {"StartRemoteCommand", {"DropErrorList", "StopRemoteCommand", "DropSystem"}},
  };
  for (const Case& c : cases) {
    SetUp();
    fake::CurrentScript().codes[c.failingStep] = 8;
    fake::CurrentScript().outValues[c.failingStep] = 77;
    Captured([] { OpenConnection(); });
    size_t stepsMade = fake::RecordedCalls().size();
    CloseConnection();
    EXPECT_THAT(CallsSince(stepsMade), ElementsAreArray(c.releases)) << c.failingStep;
  }
}

TEST_F(ConnectionTest, CodesPassThroughUnchanged) {
  fake::CurrentScript().codes["SetSystemUser"] = -5;
  EXPECT_EQ(Captured([] { OpenConnection(); }),
            "Connection attempt failed failed with return code -5: Unknown return code.\n");

  SetUp();
  for (ReturnCode code : {-1, 6013, 123456, INT32_MIN}) {
    fake::Reset();
    fake::CurrentScript().codes["RunRemoteCommand"] = code;
    // Set by hand, in the order error list, command, system, so that RunCommand can be tested
    // without a set-up before it.
    connectionHandles = {11, 33, 22};
    EXPECT_EQ(RunCommand(), code);
  }
}

// RunCommand must not release anything on failure, because the messages for the report are still
// to be read from the error list. The release is left to CloseConnection.
TEST_F(ConnectionTest, FailedRunKeepsTheHandlesForTheReport) {
  fake::CurrentScript().codes["RunRemoteCommand"] = 6013;
  ASSERT_EQ(OpenConnection(), ExitSuccess);
  EXPECT_EQ(RunCommand(), 6013);
  EXPECT_EQ(connectionHandles.errorList, 11U);
  EXPECT_EQ(connectionHandles.commandHandle, 33U);
  EXPECT_EQ(connectionHandles.systemHandle, 22U);
  size_t before = fake::RecordedCalls().size();
  CloseConnection();
  EXPECT_THAT(CallsSince(before), ElementsAre("DropErrorList", "StopRemoteCommand", "DropSystem"));
}

// A release that fails neither stops the ones after it nor prints anything, and its handle is
// still set to 0, so a later close does not try it again.
TEST_F(ConnectionTest, FailedReleasesChangeNothing) {
  ASSERT_EQ(OpenConnection(), ExitSuccess);
  for (const char* release : {"DropErrorList", "StopRemoteCommand", "DropSystem"}) {
    fake::CurrentScript().codes[release] = 4016;
  }
  size_t before = fake::RecordedCalls().size();
  EXPECT_EQ(Captured([] { CloseConnection(); }), "");
  EXPECT_THAT(CallsSince(before), ElementsAre("DropErrorList", "StopRemoteCommand", "DropSystem"));
  EXPECT_EQ(connectionHandles.errorList, 0U);
  EXPECT_EQ(connectionHandles.commandHandle, 0U);
  EXPECT_EQ(connectionHandles.systemHandle, 0U);
}

// The first close sets the handles to 0, which is what makes a repeated call harmless.
TEST_F(ConnectionTest, SecondCloseCallsNothing) {
  ASSERT_EQ(OpenConnection(), ExitSuccess);
  CloseConnection();
  size_t before = fake::RecordedCalls().size();
  CloseConnection();
  EXPECT_THAT(CallsSince(before), IsEmpty());
}

TEST_F(ConnectionTest, EmptyStringsReachTheClientAsEmptyStrings) {
  // The password is emptied inside the writable buffer instead of being replaced by a literal,
  // since OpenConnection overwrites what this field points to.
  password_[0] = '\0';
  runRequest = {"", "", "", password_};
  ASSERT_EQ(OpenConnection(), ExitSuccess);
  EXPECT_EQ(RunCommand(), 0);
  const std::vector<fake::Call>& calls = fake::RecordedCalls();
  EXPECT_EQ(calls[1].arguments[0], "");
  EXPECT_EQ(calls[2].arguments[1], "");
  EXPECT_EQ(calls[3].arguments[1], "");
  EXPECT_EQ(calls[6].arguments[1], "");
}

TEST_F(ConnectionTest, PasswordIsBlankedOnceTheClientHasIt) {
  // With 4004 set-up ends at the password step, so this pass shows that the blanking also happens
  // on the way out with an error.
  for (ReturnCode passwordCode : {0, 4004}) {
    SetUp();
    fake::CurrentScript().codes["SetSystemPassword"] = passwordCode;
    Captured([] { OpenConnection(); });
    EXPECT_EQ(fake::RecordedCalls()[3].arguments[1], "pass word")
        << "the client receives the password intact";
    // All 16 bytes are compared by explicit length. A string built from the bare pointer would
    // stop at the first zero and look empty even if only the first character had been overwritten.
    EXPECT_EQ(std::string(password_, sizeof password_), std::string(sizeof password_, '\0'))
        << "every character is overwritten, whatever SetSystemPassword answered: " << passwordCode;
  }
}

}  // namespace
