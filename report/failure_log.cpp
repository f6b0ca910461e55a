// The one system log line of a failed run.
#include "report/failure_log.h"

#include <stdio.h>
#include <string.h>

#include "hostclient/failure_cause.h"
#include "hostclient/return_codes.h"
#include "platform/system_log.h"
#include "report/report.h"

namespace {

struct DefaultCause {
  ReturnCode code;
  const char* cause;
};

// What a code says by itself, for the codes that the run sequence, the connection and the
// client's argument checks decide before any host is involved.
const DefaultCause DefaultCauses[] = {
    {hostclient::kOutOfMemory, "out of memory"},
    {hostclient::kNullPointer, "a NULL pointer reached the host client"},
    {hostclient::kInvalidHandle, "the host client was given an unknown handle"},
    {hostclient::kSystemNameTooLong, "the system name is longer than 255 bytes"},
    {hostclient::kCommandTooLong, "the command text is longer than the host client takes"},
    {hostclient::kSystemNameInvalid, "the system name is empty or not a host name or address"},
};

const char* CauseFor(ReturnCode code) {
  const char* noted = NotedFailureCause(code);
  if (noted != nullptr && noted[0] != '\0') return noted;
  for (const DefaultCause& row : DefaultCauses) {
    if (row.code == code) return row.cause;
  }
  return nullptr;
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `word` (non-empty) stands at `at` in `text` with no letter or digit joined to it.
bool WordAt(const char* text, size_t at, const char* word, size_t wordLength) {
  if (strncmp(text + at, word, wordLength) != 0) return false;
  if (at > 0 && IsWordByte(text[at - 1]) && IsWordByte(word[0])) return false;
  char after = text[at + wordLength];
  return !(after != '\0' && IsWordByte(after) && IsWordByte(word[wordLength - 1]));
}

// Appends to a bounded message; once full, the end is marked and the rest dropped.
class MessageWriter {
 public:
  MessageWriter(char* message, size_t size) : message_(message), size_(size) {
    if (size_ > 0) message_[0] = '\0';
  }

  void Add(const char* piece, size_t length) {
    if (full_ || size_ < 4) return;
    // Room is kept for "..." and the NUL.
    if (length_ + length > size_ - 4) {
      memcpy(message_ + length_, "...", 4);
      length_ += 3;
      full_ = true;
      return;
    }
    memcpy(message_ + length_, piece, length);
    length_ += length;
    message_[length_] = '\0';
  }
  void Add(const char* piece) { Add(piece, strlen(piece)); }

  // Printable ASCII as it is; every other byte as \xNN, so that nothing in the line can drive a
  // terminal or forge a second line.
  void AddShown(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      Add(&c, 1);
      return;
    }
    char escape[5];
    snprintf(escape, sizeof escape, "\\x%02x", byte);
    Add(escape, 4);
  }

 private:
  char* message_;
  size_t size_;
  size_t length_ = 0;
  bool full_ = false;
};

}  // namespace

void FormatFailureLogMessage(ReturnCode code, const char* userID, const char* command,
                             char* message, size_t size) {
  MessageWriter writer(message, size);
  char head[64];
  snprintf(head, sizeof head, "Run failed with return code %d: ", static_cast<int>(code));
  writer.Add(head);
  const char* cause = CauseFor(code);
  if (cause == nullptr) {
    writer.Add("no cause known beyond the code: ");
    cause = ReturnCodeText(code);
  }
  const struct {
    const char* text;
    const char* shownAs;
  } hidden[] = {{userID, "<user ID>"}, {command, "<command>"}};
  for (size_t i = 0; cause[i] != '\0';) {
    bool replaced = false;
    for (const auto& word : hidden) {
      const size_t length = word.text != nullptr ? strlen(word.text) : 0;
      if (length > 0 && WordAt(cause, i, word.text, length)) {
        writer.Add(word.shownAs);
        i += length;
        replaced = true;
        break;
      }
    }
    if (!replaced) writer.AddShown(cause[i++]);
  }
}

void LogFailedRun(ReturnCode code, const char* userID, const char* command) {
  char message[MaxFailureLogMessage];
  FormatFailureLogMessage(code, userID, command, message, sizeof message);
  WriteSystemLogLine(message);
}

void LogUsageFailure(int argumentCount) {
  char message[128];
  snprintf(message, sizeof message,
           "Run not started: %d arguments given, 4 needed (command system userID password)",
           argumentCount);
  WriteSystemLogLine(message);
}
