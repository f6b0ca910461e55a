// One line of an SSH configuration file cut into its keyword and arguments.
#ifndef KARSODE_HOSTCLIENT_SSH_CONFIG_WORDS_H
#define KARSODE_HOSTCLIENT_SSH_CONFIG_WORDS_H

#include <string>
#include <string_view>
#include <vector>

namespace sshclient {

// Splits `line` (without its line end) as ssh splits it: a keyword, ended by a blank or one '=',
// then arguments separated by blanks, in which double or single quotes keep blanks together and a
// backslash keeps the quote, backslash or blank after it as it is; '#' where an argument would
// start begins a comment. `words` is empty for a blank line or a comment. False for a quote that
// is not closed.
bool SplitConfigurationWords(std::string_view line, std::vector<std::string>* words);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CONFIG_WORDS_H
