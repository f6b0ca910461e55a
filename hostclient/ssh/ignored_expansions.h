// What ssh expands in the values of keywords that this client ignores, and so which of those values
// make ssh give up: a "${NAME}" that is not closed, is empty or names no variable of the
// environment, and a '%' escape that ssh does not offer. ssh checks some of them as it reads the
// file, wherever the line stands, and expands the others where it uses the value, that is where
// the value counts; this client refuses the configuration in the same places.
#ifndef KARSODE_HOSTCLIENT_SSH_IGNORED_EXPANSIONS_H
#define KARSODE_HOSTCLIENT_SSH_IGNORED_EXPANSIONS_H

#include <set>
#include <string>
#include <vector>

#include "hostclient/ssh/config_keywords.h"

namespace sshclient {

// Whether every "${NAME}" in `value` is closed, not empty, and names a variable that is set.
bool DollarExpands(const std::string& value);

// Whether every '%' in `value` starts "%%" or an escape among `tokens`; with `dollar`, the text of
// a "${...}" is passed over, as ssh expands those first.
bool PercentExpands(const std::string& value, const std::string& tokens, bool dollar);

// The values of one reading of the configuration files.
class IgnoredExpansions {
 public:
  // Whether ssh takes the value of the keyword of `setting` (its row's), given as `arguments` and
  // as the text after the keyword (`rest`), on a line that applies or not (`active`). Keywords it
  // does not expand are always taken.
  bool Take(KeywordSetting setting, const std::vector<std::string>& arguments,
            const std::string& rest, bool active);

 private:
  bool TakeFirst(KeywordSetting setting, bool active);
  std::set<KeywordSetting> counted_;  // the keywords whose value that counts has been seen
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_IGNORED_EXPANSIONS_H
