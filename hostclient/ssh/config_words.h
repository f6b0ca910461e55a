// One line of an SSH configuration file cut into its keyword and arguments, as OpenSSH's ssh cuts
// it.
#ifndef KARSODE_HOSTCLIENT_SSH_CONFIG_WORDS_H
#define KARSODE_HOSTCLIENT_SSH_CONFIG_WORDS_H

#include <string>
#include <string_view>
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
};

// Splits `line` (without its line end; a NUL byte ends it as it ends ssh's). The keyword is ended
// by a blank, a line-end character or one '=' (blanks around it are skipped), and may be quoted
// with '"'; the arguments are separated by spaces and tabs only, double or single quotes keep them
// together, a backslash keeps the quote, backslash or space after it as it is, and '#' where an
// argument would start begins a comment. Blanks, line ends and form feeds at the end of the line
// are dropped first.
LineShape SplitConfigurationLine(std::string_view line, ConfigurationLine* parsed);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CONFIG_WORDS_H
