// The patterns of known_hosts and ssh_config, matched as OpenSSH matches them: `*` and `?`
// wildcards, and lists of them in which a pattern written with a leading `!` excludes.
#ifndef KARSODE_HOSTCLIENT_SSH_MATCH_H
#define KARSODE_HOSTCLIENT_SSH_MATCH_H

#include <string_view>
#include <vector>

namespace sshclient {

// Whether `pattern` matches all of `text`, byte for byte: `*` stands for any run of bytes, `?` for
// any one byte, every other byte for itself. A greedy match that backs up to the last star, in
// time bounded by the product of the two lengths: the answers of ssh's match_pattern, whether
// that is the recursive one of older releases or the automaton that replaced it.
bool MatchWildcard(std::string_view text, std::string_view pattern);

// Whether a comma-separated pattern list takes `text` in.
enum class PatternCase {
  kExact,   // every byte of a pattern stands for itself (user names)
  kIgnored  // the text is compared in lower case, and so are the patterns (host names)
};

// `list` is a comma-separated list of wildcard patterns, each possibly negated with a leading
// `!`. True when a plain pattern matches `text` and no negated one does, wherever it stands in
// the list. A pattern of 1,023 bytes or more makes the whole list match nothing, as in ssh. With
// PatternCase::kIgnored only ASCII letters are folded. The known_hosts host field and the lists
// of ssh_config's `Match host`, `originalhost` (kIgnored), `user` and `localuser` (kExact).
bool MatchPatternList(std::string_view text, std::string_view list, PatternCase letterCase);

// The arguments of an ssh_config `Host` line: each one pattern, possibly negated with a leading
// `!`, matched byte for byte with no length limit and with any comma taken as itself. True when
// one plain pattern matches `text` and no negated one does.
bool MatchHostArguments(std::string_view text, const std::vector<std::string>& patterns);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_MATCH_H
