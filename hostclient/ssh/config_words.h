// One line of an SSH configuration file cut into its keyword and arguments, as OpenSSH's ssh cuts
// it.
#ifndef KARSODE_HOSTCLIENT_SSH_CONFIG_WORDS_H
#define KARSODE_HOSTCLIENT_SSH_CONFIG_WORDS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sshclient {

enum class LineShape {
  kNothing,     // a blank line, a comment, or a line ssh passes over
  kDirective,   // a keyword and its arguments
  kNoArgument,  // a keyword with nothing after it: ssh refuses the file
  kBadQuotes,   // a quote that is not closed: ssh refuses the file
};

struct ConfigurationLine {
  std::string keyword;  // as written
  std::vector<std::string> arguments;
  std::string rest;  // the text after the keyword, as it stands (Match cuts it its own way)
};

// Splits `line` (without its line end; a NUL byte ends it as it ends ssh's). The keyword is ended
// by a blank, a line-end character or one '=' (blanks around it are skipped), and may be quoted
// with '"'; the arguments are separated by spaces and tabs only, double or single quotes keep them
// together, a backslash keeps the quote, backslash or space after it as it is, and '#' where an
// argument would start begins a comment. Blanks, line ends and form feeds at the end of the line
// are dropped first.
LineShape SplitConfigurationLine(std::string_view line, ConfigurationLine* parsed);

// The words of a Match line's criteria, cut as ssh cuts them: at blanks, line-end characters and
// '=', with '"' (and only '"') quoting, and no escapes.
class MatchWords {
 public:
  explicit MatchWords(std::string text) : text_(std::move(text)) {}
  // The next word: empty at the end of the text, and also for a quote left open, where ssh's
  // reading of the line stops too.
  std::string Next();

 private:
  std::string text_;
  size_t at_ = 0;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CONFIG_WORDS_H
