// The message of the system log line: the cause noted for the code or the code's own words,
// escaped, bounded, and free of the user ID and the command.
#include "report/failure_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hostclient/failure_cause.h"
#include "hostclient/return_codes.h"

namespace {

// The runs of RunProgram in this program's other tests fail on purpose: their lines go to a
// socket that cannot exist, never to the machine's log.
const bool kNoSystemLog = setenv("KARSODE_LOG_SOCKET", "/dev/null/no-log-socket", 0) == 0;

std::string Message(ReturnCode code, const char* userID = nullptr, const char* command = nullptr) {
  char message[MaxFailureLogMessage];
  FormatFailureLogMessage(code, userID, command, message, sizeof message);
  return message;
}

TEST(FailureLogMessage, CauseOrTheCodesOwnWords) {
  ASSERT_TRUE(kNoSystemLog);
  const struct {
    const char* noted;  // NULL: nothing noted
    ReturnCode notedFor;
    ReturnCode code;
    const char* message;
    const char* why;
  } rows[] = {
      {"host key unknown: x", 4004, 4004, "Run failed with return code 4004: host key unknown: x",
       "the cause noted for the code"},
      {"host key unknown: x", 4004, 6013,
       "Run failed with return code 6013: no cause known beyond the code: Command failed.",
       "a cause noted for another code never explains this one"},
      {nullptr, 0, 4014, "Run failed with return code 4014: a NULL pointer reached the host client",
       "a code decided before any host: its own words"},
      {nullptr, 0, -7,
       "Run failed with return code -7: no cause known beyond the code: Unknown return code.",
       "a code of the vendor's own, as the Windows binding passes it on"},
      {"", 4001, 4001,
       "Run failed with return code 4001: no cause known beyond the code: A configuration error "
       "has occurred.",
       "an empty cause says nothing"},
  };
  for (const auto& row : rows) {
    ClearFailureCause();
    if (row.noted != nullptr) NoteFailureCause(row.notedFor, row.noted);
    EXPECT_EQ(Message(row.code), row.message) << row.why;
  }
}

TEST(FailureLogMessage, EscapesWhatCouldForgeALineOrDriveATerminal) {
  const struct {
    const char* cause;
    const char* shown;
    const char* why;
  } rows[] = {
      {"a\nb", "a\\x0ab", "a line feed cannot start a second line"},
      {"red\x1b[31m\r", "red\\x1b[31m\\x0d", "escape sequences and carriage returns"},
      {"tab\there", "tab\\x09here", "even a tab"},
      {"caf\xc3\xa9 \x7f", "caf\\xc3\\xa9 \\x7f", "bytes beyond ASCII and DEL"},
      {"back\\slash", "back\\slash", "a backslash stays as it is"},
  };
  for (const auto& row : rows) {
    NoteFailureCause(4019, row.cause);
    EXPECT_EQ(Message(4019), std::string("Run failed with return code 4019: ") + row.shown)
        << row.why;
  }
}

TEST(FailureLogMessage, IsBoundedAndSaysWhereItWasCut) {
  // Each control byte grows fourfold when escaped.
  const std::string cause(MaxFailureCauseLength + 100, '\x01');
  NoteFailureCause(4019, cause.c_str());
  const std::string message = Message(4019);
  EXPECT_LT(message.size(), MaxFailureLogMessage);
  EXPECT_GT(message.size(), MaxFailureLogMessage - 8);
  EXPECT_EQ(message.substr(message.size() - 3), "...");
  // Cut between escapes, never inside one.
  EXPECT_EQ((message.size() - 3 - strlen("Run failed with return code 4019: ")) % 4, 0U);
}

TEST(FailureLogMessage, NeverHoldsTheUserIdOrTheCommand) {
  const struct {
    const char* cause;
    const char* userID;
    const char* command;
    const char* shown;
    const char* why;
  } rows[] = {
      {"files read: /home/k/.ssh/known_hosts_bob", "bob", "uptime",
       "files read: /home/k/.ssh/known_hosts_<user ID>", "a path made with the user's name"},
      {"bob@jump: Permission denied", "bob", "uptime", "<user ID>@jump: Permission denied",
       "a jump ssh's complaint naming the user"},
      {"bobby and robert", "bob", "uptime", "bobby and robert",
       "a longer word that holds the name is left alone"},
      {"ran uptime -p", "bob", "uptime -p", "ran <command>", "the command text"},
      {"anything", "", "", "anything", "empty ones hide nothing"},
  };
  for (const auto& row : rows) {
    NoteFailureCause(6013, row.cause);
    EXPECT_EQ(Message(6013, row.userID, row.command),
              std::string("Run failed with return code 6013: ") + row.shown)
        << row.why;
  }
}

}  // namespace
