// Bad input to every operation of the SSH client: always a code, never a crash.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/local_user.h"
#include "hostclient/ssh/session.h"
#include "tests/support/temp_home.h"

namespace sshclient {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. If the call fails, the test is marked failed but the caller goes on
// with handle 0. The caller owns the handle and drops it with DropErrorList.
ClientHandle NewList() {
  ClientHandle list = 0;
  EXPECT_EQ(MakeErrorList(&list), kOk);
  return list;
}

// Making a system judges only the form of the name. A host that cannot be resolved still gets a
// handle, as PasswordIsUsedUpByAFailedStart shows, and the lookup fails later, in
// StartRemoteCommand.
ClientHandle NewSystem(const char* name = "127.0.0.1") {
  ClientHandle system = 0;
  EXPECT_EQ(MakeSystem(name, &system), kOk);
  return system;
}

TEST(ClientInputTest, NullPointers) {
  ClientHandle list = NewList();
  ClientHandle system = NewSystem();
  ClientHandle handle = 0;
  uint32_t count = 0;
  char buffer[256];
  // The calls run from top to bottom while this array is initialised; the loop below only compares
  // the stored codes. Several rows carry a second fault, which fixes the order of the checks:
  // index 1 lies outside the empty list and would give kGeneralFailure, and no command was
  // started, so 1 names none. kNullPointer has to win in both cases.
  const struct {
    ReturnCode code;
    const char* why;
  } rows[] = {
      {MakeErrorList(nullptr), "MakeErrorList without an out-parameter"},
      {CountErrorList(list, nullptr), "CountErrorList without an out-parameter"},
      {ReadErrorListText(list, 1, nullptr, 256, &count), "ReadErrorListText without a buffer"},
      {ReadErrorListText(list, 1, buffer, 256, nullptr), "ReadErrorListText without a length"},
      {MakeSystem(nullptr, &handle), "MakeSystem without a name"},
      {MakeSystem("host", nullptr), "MakeSystem without an out-parameter"},
      {SetSystemUser(system, nullptr), "SetSystemUser without a user"},
      {SetSystemPassword(system, nullptr), "SetSystemPassword without a password"},
      {StartRemoteCommand(system, nullptr), "StartRemoteCommand without an out-parameter"},
      {RunRemoteCommand(1, nullptr, list), "RunRemoteCommand without a command"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.code, kNullPointer) << row.why;
  // MakeSystem without a name was given a valid out-parameter, and the refusal must leave it at 0.
  EXPECT_EQ(handle, 0U);
  DropSystem(system);
  DropErrorList(list);
}

TEST(ClientInputTest, UnknownStaleAndWrongKindHandles) {
  ClientHandle list = NewList();
  ClientHandle system = NewSystem();
  ClientHandle staleList = NewList();
  ClientHandle staleSystem = NewSystem();
  // These two drops use ASSERT because the rows for dropped handles below mean nothing unless the
  // handles were valid and are now gone.
  ASSERT_EQ(DropErrorList(staleList), kOk);
  ASSERT_EQ(DropSystem(staleSystem), kOk);
  uint32_t count = 0, length = 0;
  char buffer[256];
  ClientHandle command = 0;
  // Apart from the handle under test, the arguments are valid: real buffers, short texts, a live
  // error list. So kInvalidHandle can only come from the handle being unknown, stale or of the
  // wrong kind.
  const struct {
    ReturnCode code;
    const char* why;
  } rows[] = {
      {DropErrorList(0), "no handle"},
      {DropErrorList(0xdeadbeef), "never issued"},
      {DropErrorList(staleList), "dropped already"},
      {DropErrorList(system), "a system is no error list"},
      {CountErrorList(staleList, &count), "count a dropped list"},
      {CountErrorList(system, &count), "count a system"},
      {ReadErrorListText(system, 1, buffer, 256, &length), "read a system"},
      {SetSystemUser(staleSystem, "u"), "user on a dropped system"},
      {SetSystemUser(list, "u"), "user on an error list"},
      {SetSystemPassword(list, "p"), "password on an error list"},
      {SetSystemPromptMode(list, 2), "prompt mode on an error list"},
      {SetSystemPromptMode(0, 2), "prompt mode on no handle"},
      {DropSystem(list), "drop an error list as a system"},
      {DropSystem(staleSystem), "drop a system twice"},
      {StartRemoteCommand(list, &command), "start on an error list"},
      {StartRemoteCommand(staleSystem, &command), "start on a dropped system"},
      {RunRemoteCommand(system, "true", list), "run on a system handle"},
      {RunRemoteCommand(0, "true", list), "run on no handle"},
      {StopRemoteCommand(system), "stop a system"},
      {StopRemoteCommand(0), "stop no handle"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.code, kInvalidHandle) << row.why;
  // Both refused starts received this variable, and neither may put a handle in it.
  EXPECT_EQ(command, 0U);
  DropSystem(system);
  DropErrorList(list);
}

// Lists and systems go into one set, so a system's handle must also differ from every list's
// handle. Dropping both at the end of each round gives a reusing allocator its chance: 50 rounds
// must still give 100 different values. Reuse would let a stale handle reach a newer object.
TEST(ClientInputTest, HandlesAreNonZeroAndNeverReused) {
  std::set<ClientHandle> seen;
  for (int i = 0; i < 50; ++i) {
    ClientHandle list = NewList();
    ClientHandle system = NewSystem();
    EXPECT_NE(list, 0U);
    EXPECT_NE(system, 0U);
    // The second member of insert's result is false if the value was already in the set, which is
    // how a reused handle shows.
    EXPECT_TRUE(seen.insert(list).second);
    EXPECT_TRUE(seen.insert(system).second);
    DropErrorList(list);
    DropSystem(system);
  }
}

TEST(ClientInputTest, MalformedSystemNames) {
  // The two long names are made of plain letters, so nothing but their length can be at fault.
  // That keeps kSystemNameTooLong apart from kSystemNameInvalid.
  const struct {
    std::string name;
    ReturnCode code;
  } rows[] = {
      {"", kSystemNameInvalid},
      {"host:0", kSystemNameInvalid},
      {"[::1", kSystemNameInvalid},
      {"a b", kSystemNameInvalid},
      {std::string(256, 'h'), kSystemNameTooLong},
      {std::string(100000, 'h'), kSystemNameTooLong},
  };
  for (const auto& row : rows) {
    ClientHandle system = 0;
    // The failure text takes just the first 20 bytes of the name; otherwise a failing row could
    // print 100,000 letters.
    EXPECT_EQ(MakeSystem(row.name.c_str(), &system), row.code) << row.name.substr(0, 20);
    EXPECT_EQ(system, 0U);
  }
}

TEST(ClientInputTest, LimitsOfUserPasswordAndPromptMode) {
  ClientHandle system = NewSystem();
  // Each limit is tested in pairs: a text of exactly the maximum length must be taken, and the
  // same text with one more byte refused.
  const std::string longestUser(kMaxUserLength, 'u'), longestPassword(kMaxPasswordLength, 'p');
  const std::string userTooLong = longestUser + "u", passwordTooLong = longestPassword + "p";
  // All the calls go to the same system, one after another, so later values replace or follow
  // earlier ones. The known prompt modes run from 0 to PromptNever, and the values just outside
  // both ends, -1 and PromptNever + 1, are refused.
  const struct {
    ReturnCode code;
    ReturnCode expected;
    const char* why;
  } rows[] = {
      {SetSystemUser(system, longestUser.c_str()), kOk, "the longest user"},
      {SetSystemUser(system, userTooLong.c_str()), kGeneralFailure, "a user one byte too long"},
      {SetSystemPassword(system, longestPassword.c_str()), kOk, "the longest password"},
      {SetSystemPassword(system, passwordTooLong.c_str()), kGeneralFailure,
       "a password one byte too long"},
      {SetSystemPassword(system, ""), kOk, "an empty password is taken (and refused at start)"},
      {SetSystemPromptMode(system, 0), kOk, "the lowest prompt mode"},
      {SetSystemPromptMode(system, PromptNever), kOk, "prompt mode never"},
      {SetSystemPromptMode(system, PromptNever + 1), kGeneralFailure, "above the known modes"},
      {SetSystemPromptMode(system, -1), kGeneralFailure, "below the known modes"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.code, row.expected) << row.why;
  DropSystem(system);
}

TEST(ClientInputTest, ReadingOutsideTheList) {
  ClientHandle list = NewList();
  // Starting at 99 makes the 0 checked below proof that CountErrorList wrote its result.
  uint32_t count = 99, length = 99;
  EXPECT_EQ(CountErrorList(list, &count), kOk);
  EXPECT_EQ(count, 0U);
  // The text put here beforehand shows that a failing read writes to the buffer: the empty string
  // found after the first read can only come from the call.
  char buffer[256] = "stale";
  for (int32_t index : {0, 1, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(ReadErrorListText(list, index, buffer, sizeof buffer, &length), kGeneralFailure);
    EXPECT_STREQ(buffer, "") << "a failed read still leaves a terminated text";
  }
  // A size of 0 or less has no room even for the terminator. It gives the same code as a bad
  // index, and a negative size must not be taken for a huge unsigned one.
  EXPECT_EQ(ReadErrorListText(list, 1, buffer, 0, &length), kGeneralFailure);
  EXPECT_EQ(ReadErrorListText(list, 1, buffer, -5, &length), kGeneralFailure);
  DropErrorList(list);
}

TEST(ClientInputTest, StartRefusesWithoutCredentialsBeforeAnyNetwork) {
  testsupport::TempHome home;
  // LocalSshDirectory follows HOME, so the start looks for its files in the temporary home and not
  // in that of the user who runs the tests.
  setenv("HOME", home.path().c_str(), 1);
  const struct {
    const char* user;      // NULL: never set
    const char* password;  // NULL: never set
    const char* why;
  } rows[] = {
      {nullptr, nullptr, "no user, no password"},
      {"someone", nullptr, "no password"},
      {nullptr, "secret", "no user"},
      {"", "secret", "empty user"},
      {"someone", "", "empty password"},
  };
  for (const auto& row : rows) {
    // Port 1 on loopback: were anything sent, the answer would be 4012, not 4004.
    ClientHandle system = NewSystem("127.0.0.1:1");
    // NULL and "" are different cases. NULL skips the call, which would itself return
    // kNullPointer; "" is accepted by the setter and refused only at the start. The system is made
    // anew for each row, so no value carries over from the row before.
    if (row.user != nullptr) {
      EXPECT_EQ(SetSystemUser(system, row.user), kOk);
    }
    if (row.password != nullptr) {
      EXPECT_EQ(SetSystemPassword(system, row.password), kOk);
    }
    ClientHandle command = 0;
    EXPECT_EQ(StartRemoteCommand(system, &command), kSecurityError) << row.why;
    EXPECT_EQ(command, 0U) << row.why;
    DropSystem(system);
  }
}

TEST(ClientInputTest, PasswordIsUsedUpByAFailedStart) {
  testsupport::TempHome home;
  setenv("HOME", home.path().c_str(), 1);
  // Names under .invalid are reserved never to resolve. The first start therefore gets past the
  // credential check and fails at the lookup, without needing a server.
  ClientHandle system = NewSystem("no-such-host.invalid");
  ClientHandle command = 0;
  ASSERT_EQ(SetSystemUser(system, "someone"), kOk);
  ASSERT_EQ(SetSystemPassword(system, "secret"), kOk);
  // Were the password kept after this failure, the second start would reach the lookup too and
  // return kHostNotFound again.
  EXPECT_EQ(StartRemoteCommand(system, &command), kHostNotFound);
  // The failed attempt wiped the password; without a new one there is nothing to sign on with.
  EXPECT_EQ(StartRemoteCommand(system, &command), kSecurityError);
  EXPECT_EQ(command, 0U);
  DropSystem(system);
}

TEST(ClientInputTest, SshDirectoryComesFromHomeThenPasswd) {
  setenv("HOME", "/some/home", 1);
  EXPECT_EQ(LocalSshDirectory(), "/some/home/.ssh");
  passwd* entry = getpwuid(getuid());
  // getpwuid returns null when the user has no passwd entry, as can happen in a container, and
  // pw_dir is read below.
  ASSERT_NE(entry, nullptr);
  unsetenv("HOME");
  EXPECT_EQ(LocalSshDirectory(), std::string(entry->pw_dir) + "/.ssh");
  // An empty HOME counts as unset. Taken literally, it would give "/.ssh" at the root of the file
  // system.
  setenv("HOME", "", 1);
  EXPECT_EQ(LocalSshDirectory(), std::string(entry->pw_dir) + "/.ssh");
}

}  // namespace
}  // namespace sshclient
