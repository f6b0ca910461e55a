// A command for the shell, built from the configuration's text with values put in: each value
// reaches the command as exactly its own text and as one word, whatever quoting the text puts it
// in. The builder follows the command as a POSIX shell reads it (quotes, backslashes, comments,
// subshells, substitutions), and quotes each value for the place it stands in:
// - outside quotes, a value of plain characters as it is, any other in single quotes ('\'' for a
//   single quote in it);
// - inside single quotes, as it is, with '\'' for a single quote;
// - inside double quotes, with a backslash before $, `, " and \.
// A value the shell cannot be made to receive exactly is refused: one with a control character,
// one that starts with '-' (wherever it begins a word the command would read it as an option), and
// one put right after a '$' or a backslash, inside $'...', a command substitution, backquotes or
// ${...}, where no quoting keeps it text.
#ifndef KARSODE_HOSTCLIENT_SSH_SHELL_WORD_H
#define KARSODE_HOSTCLIENT_SSH_SHELL_WORD_H

#include <string>
#include <string_view>
#include <vector>

namespace sshclient {

class ShellCommandBuilder {
 public:
  // Appends one character of the command's own text, which the shell reads as it stands.
  void AddText(char c);

  // Appends `value` so that the shell reads it as exactly this text; false when it cannot.
  bool AddValue(std::string_view value);

  // The command; false when its text closes a parenthesis it never opened after a command
  // substitution, so that where the substitution ended, and so what a value stood in, is unsure.
  bool Finish(std::string* command) const;

 private:
  enum class Quote { kNone, kSingle, kDouble, kAnsiC, kComment };
  // What was opened, and the quoting it was opened in.
  struct Frame {
    Quote outer;
    char kind;  // '(' a subshell, 's' a command substitution, '`' backquotes, '{' ${...}
  };

  void AddUnquoted(char c);
  void Open(char kind) {
    frames_.push_back({quote_, kind});
    quote_ = Quote::kNone;
  }
  void Close() {
    quote_ = frames_.back().outer;
    frames_.pop_back();
  }
  bool InsideSubstitution() const;

  std::string command_;
  Quote quote_ = Quote::kNone;
  std::vector<Frame> frames_;
  bool escaped_ = false;  // a backslash waits for the character it takes
  char previous_ = '\0';  // the last character of the text that counts: '\0' at the start
  bool substituted_ = false;
  bool unsure_ = false;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_SHELL_WORD_H
