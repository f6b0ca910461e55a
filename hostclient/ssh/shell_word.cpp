// Values put into shell commands as exact words.
#include "hostclient/ssh/shell_word.h"

#include <string.h>

#include <algorithm>

#include "hostclient/ssh/ascii.h"

namespace sshclient {
namespace {

// Characters that mean nothing to the shell wherever they stand in a word: no quoting, expansion,
// globbing, brace list, assignment or operator among them.
bool IsPlainShellCharacter(char c) { return IsAsciiAlnum(c) || strchr("._-/:@%+", c) != nullptr; }

bool IsControl(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Where a '#' starts a comment: at the start of a word.
bool EndsWord(char c) { return c == '\0' || IsAsciiSpace(c) || strchr(";&|()<>", c) != nullptr; }

}  // namespace

bool ShellCommandBuilder::InsideSubstitution() const {
  return std::any_of(frames_.begin(), frames_.end(),
                     [](const Frame& frame) { return frame.kind != '('; });
}

void ShellCommandBuilder::AddText(char c) {
  command_ += c;
  if (quote_ == Quote::kComment) {
    if (c == '\n') quote_ = Quote::kNone;
    return;
  }
  if (escaped_) {
    escaped_ = false;
    // An escaped character is text: it neither opens nor closes anything.
    previous_ = 'x';
    return;
  }
  switch (quote_) {
    case Quote::kSingle:
      if (c == '\'') quote_ = Quote::kNone;
      break;
    case Quote::kAnsiC:
      if (c == '\\') escaped_ = true;
      if (c == '\'') quote_ = Quote::kNone;
      break;
    case Quote::kDouble:
      if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        quote_ = Quote::kNone;
      } else if (c == '`') {
        Open('`');
        substituted_ = true;
      } else if (previous_ == '$' && (c == '(' || c == '{')) {
        Open(c == '(' ? 's' : '{');
        substituted_ = true;
      }
      break;
    case Quote::kNone:
    case Quote::kComment:
      AddUnquoted(c);
      break;
  }
  previous_ = c;
}

void ShellCommandBuilder::AddUnquoted(char c) {
  const char kind = frames_.empty() ? '\0' : frames_.back().kind;
  switch (c) {
    case '\\':
      escaped_ = true;
      break;
    case '\'':
      quote_ = previous_ == '$' ? Quote::kAnsiC : Quote::kSingle;
      break;
    case '"':
      quote_ = Quote::kDouble;
      break;
    case '`':
      if (kind == '`') {
        Close();
      } else {
        Open('`');
        substituted_ = true;
      }
      break;
    case '(':
      Open(previous_ == '$' ? 's' : '(');
      if (previous_ == '$') substituted_ = true;
      break;
    case ')':
      if (kind == '(' || kind == 's') {
        Close();
      } else if (substituted_) {
        unsure_ = true;
      }
      break;
    case '{':
      if (previous_ == '$') {
        Open('{');
        substituted_ = true;
      }
      break;
    case '}':
      if (kind == '{') Close();
      break;
    case '#':
      if (EndsWord(previous_)) quote_ = Quote::kComment;
      break;
    default:
      break;
  }
}

bool ShellCommandBuilder::AddValue(std::string_view value) {
  if (std::any_of(value.begin(), value.end(), IsControl)) return false;
  if (!value.empty() && value[0] == '-') return false;
  if (quote_ == Quote::kComment) {
    command_ += value;
    return true;
  }
  if (escaped_ || previous_ == '$' || quote_ == Quote::kAnsiC || InsideSubstitution()) {
    return false;
  }
  switch (quote_) {
    case Quote::kSingle:
      for (char c : value) command_ += c == '\'' ? std::string("'\\''") : std::string(1, c);
      break;
    case Quote::kDouble:
      for (char c : value) {
        if (strchr("$`\"\\", c) != nullptr) command_ += '\\';
        command_ += c;
      }
      break;
    default: {
      // After a '~' even a plain value is quoted: quoted, it is no user whose home the shell puts
      // in.
      const bool plain = !value.empty() && previous_ != '~' &&
                         std::all_of(value.begin(), value.end(), IsPlainShellCharacter);
      if (plain) {
        command_ += value;
        break;
      }
      command_ += '\'';
      for (char c : value) command_ += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command_ += '\'';
      break;
    }
  }
  // Text after a value is glued to it: no '#' there starts a comment, no '$' came before.
  previous_ = 'x';
  return true;
}

bool ShellCommandBuilder::Finish(std::string* command) const {
  if (unsure_) return false;
  *command = command_;
  return true;
}

}  // namespace sshclient
