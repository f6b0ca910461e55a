// Fuzz target: error output, fed in pieces of any size, always becomes messages that fit the
// report buffer, carry no control bytes, stay within the bounds, and do not depend on how the
// output was cut into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostclient/ssh/error_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sshclient;
  if (size == 0) return 0;
  // The first byte picks the piece size; the rest is the output.
  size_t piece = 1 + data[0];
  const char* output = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;

  ErrorOutput whole;
  whole.Append(output, length);
  std::vector<std::string> expected = whole.Finish("END");

  ErrorOutput pieces;
  for (size_t at = 0; at < length; at += piece) {
    pieces.Append(output + at, length - at < piece ? length - at : piece);
  }
  std::vector<std::string> messages = pieces.Finish("END");
  if (messages != expected) abort();

  if (messages.empty() || messages.back() != "END") abort();
  // Per kept line: its shown text in messages (at most one more than the full ones, since
  // splitting never cuts an escape or a character) and the note on a cut line.
  const size_t perLine = kMaxKeptLineBytes / (kMaxMessageLength - 3) + 2;
  if (messages.size() > 2 + kMaxKeptLines * perLine) abort();
  for (const std::string& message : messages) {
    if (message.size() > kMaxMessageLength) abort();
    for (char c : message) {
      unsigned char u = static_cast<unsigned char>(c);
      if ((u < 0x20 && u != '\t') || u == 0x7f) abort();
    }
  }
  return 0;
}
