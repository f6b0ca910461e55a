// Wildcards and negatable pattern lists.
#include "hostclient/ssh/match.h"

#include <string>

#include "hostclient/ssh/ascii.h"

namespace sshclient {

bool MatchWildcard(std::string_view text, std::string_view pattern) {
  size_t ti = 0, pi = 0, starAt = std::string_view::npos, resumeAt = 0;
  while (ti < text.size()) {
    // A star first: it may stand for a `*` in the text as well as for anything else.
    if (pi < pattern.size() && pattern[pi] == '*') {
      starAt = pi++;
      resumeAt = ti;
    } else if (pi < pattern.size() && (pattern[pi] == '?' || pattern[pi] == text[ti])) {
      ++pi;
      ++ti;
    } else if (starAt != std::string_view::npos) {
      pi = starAt + 1;
      ti = ++resumeAt;
    } else {
      return false;
    }
  }
  while (pi < pattern.size() && pattern[pi] == '*') ++pi;
  return pi == pattern.size();
}

bool MatchPatternList(std::string_view text, std::string_view list, PatternCase letterCase) {
  // ssh copies each pattern into a buffer of 1,024 bytes and gives up on the list when one fills
  // it, terminator included.
  const size_t kMaxPattern = 1023;
  const bool fold = letterCase == PatternCase::kIgnored;
  std::string subject(text);
  if (fold) {
    for (char& c : subject) c = AsciiLower(c);
  }
  bool positive = false;
  std::string sub;
  size_t i = 0;
  while (i < list.size()) {
    bool negated = list[i] == '!';
    if (negated) ++i;
    sub.clear();
    while (i < list.size() && sub.size() < kMaxPattern && list[i] != ',') {
      sub += fold ? AsciiLower(list[i]) : list[i];
      ++i;
    }
    if (sub.size() >= kMaxPattern) return false;
    if (i < list.size() && list[i] == ',') ++i;
    if (MatchWildcard(subject, sub)) {
      if (negated) return false;
      positive = true;
    }
  }
  return positive;
}

bool MatchHostArguments(std::string_view text, const std::vector<std::string>& patterns) {
  bool positive = false;
  for (const std::string& pattern : patterns) {
    std::string_view plain(pattern);
    bool negated = !plain.empty() && plain[0] == '!';
    if (negated) plain.remove_prefix(1);
    if (MatchWildcard(text, plain)) {
      if (negated) return false;
      positive = true;
    }
  }
  return positive;
}

}  // namespace sshclient
