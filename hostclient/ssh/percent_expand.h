// The `%` escapes of the SSH configuration (HostName, Match exec): `%%` for a percent sign and
// `%x` for the value of the token x.
#ifndef KARSODE_HOSTCLIENT_SSH_PERCENT_EXPAND_H
#define KARSODE_HOSTCLIENT_SSH_PERCENT_EXPAND_H

#include <string>
#include <string_view>
#include <vector>

namespace sshclient {

struct PercentToken {
  char letter;
  std::string value;
  // False for a token that stands where its value cannot go: the expansion fails when it is used.
  bool usable = true;
};

// Replaces every escape of `text`. False, for a `%` at the end, a letter not among `tokens`, or an
// unusable token; `expanded` is then unspecified.
bool ExpandPercentTokens(std::string_view text, const std::vector<PercentToken>& tokens,
                         std::string* expanded);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_PERCENT_EXPAND_H
