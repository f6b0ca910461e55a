// Error output to error-list messages.
#include "hostclient/ssh/error_output.h"

#include <cstring>

#include "hostclient/ssh/ascii.h"

namespace sshclient {
namespace {

const char kHexDigits[] = "0123456789abcdef";

bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xbf; }

// What the bytes at `p` hold: a whole well-formed UTF-8 character (its length), the start of one
// that `available` bytes do not finish (kPartial), or no character at all (kInvalid: overlong
// forms, surrogates, code points above U+10FFFF, stray continuation bytes, and leads whose next
// byte does not continue them). ASCII bytes are characters of length 1.
const int kPartial = 0;
const int kInvalid = -1;
int ClassifyCharacter(const unsigned char* p, size_t available) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  int length;
  unsigned char secondLow = 0x80, secondHigh = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    if (c == 0xe0) secondLow = 0xa0;   // below: overlong
    if (c == 0xed) secondHigh = 0x9f;  // above: surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c == 0xf0) secondLow = 0x90;   // below: overlong
    if (c == 0xf4) secondHigh = 0x8f;  // above: beyond U+10FFFF
  } else {
    return kInvalid;
  }
  for (int k = 1; k < length; ++k) {
    if (static_cast<size_t>(k) >= available) return kPartial;
    unsigned char next = p[k];
    bool fits = k == 1 ? next >= secondLow && next <= secondHigh : IsContinuation(next);
    if (!fits) return kInvalid;
  }
  return length;
}

// Characters that pass the UTF-8 check but still act on terminals: the C1 controls U+0080 to
// U+009F (CSI and OSC among them), and the bidirectional embeddings, overrides and isolates
// U+202A to U+202E and U+2066 to U+2069, which reorder what a reader sees.
bool IsHarmfulCharacter(const unsigned char* p, int length) {
  if (length == 2) return p[0] == 0xc2 && p[1] <= 0x9f;
  if (length == 3 && p[0] == 0xe2) {
    return (p[1] == 0x80 && p[2] >= 0xaa && p[2] <= 0xae) ||
           (p[1] == 0x81 && p[2] >= 0xa6 && p[2] <= 0xa9);
  }
  return false;
}

// The byte that the escape at `i` stands for, or -1 when there is no \xNN escape there.
int EscapedByte(const std::string& text, size_t i) {
  if (i + 4 > text.size() || text[i] != '\\' || text[i + 1] != 'x') return -1;
  int high = AsciiHexValue(text[i + 2]), low = AsciiHexValue(text[i + 3]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Length of the piece of shown text that starts at `i` and must not be split: the escapes of
// one escaped character, one escape, a complete UTF-8 character, or one byte.
size_t UnitLength(const std::string& text, size_t i) {
  // Only a backslash, an x and two hex digits make an escape: a backslash and an x that the
  // host wrote before a character of its own do not swallow part of that character.
  if (EscapedByte(text, i) >= 0) {
    unsigned char bytes[4];
    size_t count = 0;
    for (size_t at = i; count < 4; at += 4) {
      int byte = EscapedByte(text, at);
      if (byte < 0) break;
      bytes[count++] = static_cast<unsigned char>(byte);
      int length = ClassifyCharacter(bytes, count);
      if (length > 1) return 4 * static_cast<size_t>(length);
      if (length != kPartial) break;
    }
    return 4;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  int length = ClassifyCharacter(p, text.size() - i);
  return length > 1 ? static_cast<size_t>(length) : 1;
}

// Where the run of plain characters, ASCII or whole harmless UTF-8 ones, that starts at `i` ends.
size_t PlainRunEnd(const unsigned char* bytes, size_t i, size_t size) {
  size_t end = i + 1;
  while (end < size) {
    if (bytes[end] < 0x80) {
      if (IsControl(bytes[end])) break;
      ++end;
      continue;
    }
    int length = ClassifyCharacter(bytes + end, size - end);
    if (length <= 0 || IsHarmfulCharacter(bytes + end, length)) break;
    end += static_cast<size_t>(length);
  }
  return end;
}

void SplitLine(const std::string& text, std::vector<std::string>* messages);

}  // namespace

// A unit that is kept whole or not at all: `size` bytes of shown text for `rawBytes` bytes of
// output. Once a line is cut, everything after the cut only counts.
void ErrorOutput::AddShown(const char* shown, size_t size, size_t rawBytes) {
  if (current_.cutBytes == 0 && current_.text.size() + size <= kMaxKeptLineBytes) {
    current_.text.append(shown, size);
  } else {
    current_.cutBytes += rawBytes;
  }
}

// Each byte as its escape, all of them one unit.
void ErrorOutput::AddEscaped(const unsigned char* bytes, size_t count) {
  char shown[16];
  size_t size = 0;
  for (size_t k = 0; k < count; ++k) {
    shown[size++] = '\\';
    shown[size++] = 'x';
    shown[size++] = kHexDigits[bytes[k] >> 4];
    shown[size++] = kHexDigits[bytes[k] & 0xf];
  }
  AddShown(shown, size, count);
}

// Whole characters shown as they are: as many as the line has room for, the rest counted as cut.
// The cut falls between characters, never inside one.
void ErrorOutput::AddPlain(const char* data, size_t size) {
  if (current_.cutBytes == 0) {
    size_t room = kMaxKeptLineBytes - current_.text.size();
    size_t taken = size;
    if (taken > room) {
      taken = room;
      while (taken > 0 && IsContinuation(static_cast<unsigned char>(data[taken]))) --taken;
    }
    current_.text.append(data, taken);
    size -= taken;
  }
  current_.cutBytes += size;
}

// A character whose bytes are all at hand.
void ErrorOutput::AddCharacter(const unsigned char* bytes, int length) {
  if (IsHarmfulCharacter(bytes, length)) {
    AddEscaped(bytes, static_cast<size_t>(length));
  } else {
    AddPlain(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }
}

void ErrorOutput::EndLine() {
  lines_.push_back(std::move(current_));
  lineStarted_ = false;
  if (lines_.size() > kMaxKeptLines) {
    // The oldest line goes; its storage serves the next one, so a long stream of lines costs no
    // allocations once the list is full.
    current_ = std::move(lines_.front());
    lines_.pop_front();
    ++droppedLines_;
  } else {
    current_ = Line();
  }
  current_.text.clear();
  current_.cutBytes = 0;
}

// The bytes of an unfinished character, each escaped: no character follows to finish it.
void ErrorOutput::FlushPending() {
  for (size_t k = 0; k < pendingLength_; ++k) AddEscaped(&pending_[k], 1);
  pendingLength_ = 0;
}

// A character that the previous piece began, finished with the first bytes of this one. Answers
// how many bytes of `bytes` it took.
size_t ErrorOutput::FinishPending(const unsigned char* bytes, size_t size) {
  size_t taken = 0;
  while (pendingLength_ > 0 && taken < size) {
    pending_[pendingLength_++] = bytes[taken];
    int length = ClassifyCharacter(pending_, pendingLength_);
    if (length == kPartial) {
      ++taken;
    } else if (length > 0) {
      ++taken;
      pendingLength_ = 0;
      AddCharacter(pending_, length);
    } else {
      // The byte just taken does not continue the character: what came before it is no
      // character, and the byte itself is read afresh.
      --pendingLength_;
      FlushPending();
    }
  }
  return taken;
}

// A byte from 0x80 up at `i`, with what follows it in this piece. Answers how many bytes it used.
size_t ErrorOutput::AddNonAscii(const unsigned char* bytes, size_t i, size_t size) {
  int length = ClassifyCharacter(bytes + i, size - i);
  if (length == kPartial) {
    // The piece ends inside a character; the next piece finishes it, or Finish escapes it.
    pendingLength_ = size - i;
    memcpy(pending_, bytes + i, pendingLength_);
    return pendingLength_;
  }
  if (length == kInvalid) {
    AddEscaped(bytes + i, 1);
    return 1;
  }
  AddCharacter(bytes + i, length);
  return static_cast<size_t>(length);
}

size_t ErrorOutput::SkipCutLine(const char* data, size_t size) {
  // The rest of an over-long line is only counted: skip to its end at once.
  const void* lineEnd = memchr(data, '\n', size);
  size_t skipped =
      lineEnd == nullptr ? size : static_cast<size_t>(static_cast<const char*>(lineEnd) - data);
  // A carriage return just before the line end, or at the end of this piece, is left to the
  // byte-by-byte path, which drops it when a line end follows.
  if (skipped > 0 && data[skipped - 1] == '\r') --skipped;
  current_.cutBytes += skipped;
  return skipped;
}

void ErrorOutput::Append(const char* data, size_t size) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  for (size_t i = FinishPending(bytes, size); i < size; ++i) {
    if (current_.cutBytes > 0 && !pendingCarriageReturn_) {
      i += SkipCutLine(data + i, size - i);
      if (i == size) break;
    }
    unsigned char c = bytes[i];
    if (pendingCarriageReturn_) {
      pendingCarriageReturn_ = false;
      // A carriage return that does not end the line is shown like any control character.
      if (c != '\n') AddShown("\\x0d", 4, 1);
    }
    if (c == '\n') {
      EndLine();
      continue;
    }
    lineStarted_ = true;
    if (c == '\r') {
      pendingCarriageReturn_ = true;
    } else if (IsControl(c)) {
      AddEscaped(&c, 1);
    } else if (c >= 0x80) {
      i += AddNonAscii(bytes, i, size) - 1;
    } else {
      // Backslashes stay as they are: the escapes only need to keep control bytes off terminals.
      // A run of plain characters goes in at once.
      size_t end = PlainRunEnd(bytes, i, size);
      AddPlain(data + i, end - i);
      i = end - 1;
    }
  }
}

std::vector<std::string> ErrorOutput::Finish(const std::string& endingLine) {
  FlushPending();
  pendingCarriageReturn_ = false;
  if (lineStarted_) EndLine();

  std::vector<std::string> messages;
  if (droppedLines_ > 0) {
    messages.push_back(std::to_string(droppedLines_) +
                       " earlier lines of error output were not kept.");
  }
  for (const Line& line : lines_) {
    SplitLine(line.text, &messages);
    if (line.cutBytes > 0) {
      messages.push_back("(" + std::to_string(line.cutBytes) +
                         " more bytes of this line were not kept.)");
    }
  }
  lines_.clear();
  SplitLine(endingLine, &messages);
  return messages;
}

namespace {

// Splits one shown line into messages of at most kMaxMessageLength bytes, never inside an escape,
// between the escapes of one escaped character, or inside a UTF-8 character.
void SplitLine(const std::string& text, std::vector<std::string>* messages) {
  if (text.empty()) {
    messages->emplace_back();
    return;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size()) {
      size_t unit = UnitLength(text, end);
      if (end + unit - start > kMaxMessageLength) break;
      end += unit;
    }
    messages->push_back(text.substr(start, end - start));
    start = end;
  }
}

}  // namespace
}  // namespace sshclient
