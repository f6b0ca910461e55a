// Turns a command's error output into the messages of an error list: one message per line, in the
// order the lines came, then a line that says how the command ended.
//
// Bounded whatever the command writes: only the last kMaxKeptLines lines are kept (a first message
// says how many earlier ones were not), and a line keeps at most kMaxKeptLineBytes bytes of text,
// cut between characters.
// Nothing the host writes can drive the reader's terminal or garble what it shows: control bytes
// other than tab are shown as escapes such as \x1b, and so is every byte that is not part of a
// well-formed UTF-8 character. The C1 controls (U+0080 to U+009F) and the bidirectional
// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069) are shown as the escapes
// of all their bytes, U+009B as \xc2\x9b. The carriage return of a CR LF line end is dropped.
// A message holds at most kMaxMessageLength bytes; a longer line continues in the next message.
#ifndef KARSODE_HOSTCLIENT_SSH_ERROR_OUTPUT_H
#define KARSODE_HOSTCLIENT_SSH_ERROR_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hostclient/hostclient.h"

namespace sshclient {

// What the reader's buffer holds, less its NUL.
const size_t kMaxMessageLength = ErrorMessageBufferSize - 1;
const size_t kMaxKeptLines = 1000;
// Eight messages' worth of shown text (escapes counted as shown). A line that is cut says how many
// bytes of output it did not keep.
const size_t kMaxKeptLineBytes = 8 * kMaxMessageLength;

class ErrorOutput {
 public:
  // Takes the next bytes of error output, in any pieces.
  void Append(const char* data, size_t size);

  // Ends the last line, if the output did not end with a line end, and answers the messages in
  // the order they arose, ending with `endingLine`.
  std::vector<std::string> Finish(const std::string& endingLine);

 private:
  struct Line {
    std::string text;       // shown form: escapes already in place
    uint64_t cutBytes = 0;  // bytes of the line beyond kMaxKeptLineBytes, not kept
  };

  void AddShown(const char* shown, size_t size, size_t rawBytes);
  void AddEscaped(const unsigned char* bytes, size_t count);
  void AddPlain(const char* data, size_t size);
  void AddCharacter(const unsigned char* bytes, int length);
  size_t AddNonAscii(const unsigned char* bytes, size_t i, size_t size);
  size_t FinishPending(const unsigned char* bytes, size_t size);
  // Counts the rest of a line that is too long to keep, up to its end; answers the bytes skipped.
  size_t SkipCutLine(const char* data, size_t size);
  void FlushPending();
  void EndLine();

  std::deque<Line> lines_;
  Line current_;
  bool lineStarted_ = false;
  bool pendingCarriageReturn_ = false;
  // The first bytes of a character that the next piece of output may finish.
  unsigned char pending_[4] = {};
  size_t pendingLength_ = 0;
  uint64_t droppedLines_ = 0;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_ERROR_OUTPUT_H
