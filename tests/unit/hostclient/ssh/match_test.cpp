// The one pattern matcher of known_hosts and ssh_config: wildcards, negatable comma lists with
// and without letter case, the pattern-length limit, and the argument lists of `Host` lines.
#include "hostclient/ssh/match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sshclient {
namespace {

// Runs tables of texts and patterns through three matching functions that differ in how patterns
// reach them. MatchWildcard takes one pattern, MatchPatternList one string that it cuts at commas,
// with a choice about letter case, and MatchHostArguments a vector whose elements are patterns
// already. The two list forms share the rule that a negated match decides against the text
// wherever it stands, and that negations alone match nothing. Rows are independent of each other,
// and each carries the reason that is printed when it fails.
TEST(MatchWildcardTest, AnswersAsSshDoes) {
  const struct {
    // A std::string and not a C string, because the last row has a NUL in its middle: built with
    // the length 3, the text a, NUL, b keeps all three bytes, and the ? of the pattern has to take
    // in the NUL.
    std::string text;
    std::string pattern;
    bool expected;
    const char* why;
  } rows[] = {
      {"host", "host", true, "literal"},
      {"host", "hos", false, "the whole text must match"},
      {"host", "hostx", false, "the whole pattern must match"},
      {"", "", true, "empty against empty"},
      {"", "*", true, "a star takes in nothing"},
      {"", "?", false, "a question mark needs one byte"},
      {"host", "h*t", true, "star in the middle"},
      {"host", "h?st", true, "question mark"},
      {"host", "h??st", false, "a question mark is exactly one byte"},
      {"a*b", "a*b", true, "a star in the text is just a byte to a star in the pattern"},
      {"abcbd", "a*bd", true, "the star backs up after a false start at the first b"},
      {"abcabcabd", "*abd", true, "several false starts"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*ac", false,
       "many stars and no match: bounded work, no backtracking blow-up"},
      {"Host", "host", false, "letter case counts here"},
      {std::string("a\0b", 3), std::string("a?b", 3), true, "a NUL is a byte like any other"},
  };
  // A failed row does not end the loop, so one run names each row that is wrong.
  for (const auto& row : rows) {
    EXPECT_EQ(MatchWildcard(row.text, row.pattern), row.expected) << row.why;
  }
}

TEST(MatchPatternListTest, NegationCaseAndLengthLimit) {
  // The two sides of the length limit: 1,022 bytes is the longest pattern that counts and 1,023
  // the shortest that spoils its list. In the row of x against x and tooLong the first pattern has
  // matched already, yet the answer is false, so the matcher cannot return at the first match.
  const std::string longPattern(1022, 'a'), tooLong(1023, 'a');
  const struct {
    std::string text;
    std::string list;
    PatternCase letterCase;
    bool expected;
    const char* why;
  } rows[] = {
      {"b.example", "a.example,b.example", PatternCase::kIgnored, true, "second of two"},
      {"c.example", "a.example,b.example", PatternCase::kIgnored, false, "none of two"},
      {"b.example", "*.example,!b.example", PatternCase::kIgnored, false,
       "a negated match wins after a plain one"},
      {"b.example", "!b.example,*.example", PatternCase::kIgnored, false, "and before it"},
      {"a.example", "!b.example,*.example", PatternCase::kIgnored, true,
       "a negation of another name leaves the plain match"},
      {"b.example", "!a.example", PatternCase::kIgnored, false, "a negation alone matches nothing"},
      {"", "", PatternCase::kIgnored, false, "an empty list matches nothing, not even nothing"},
      {"", "a,,b", PatternCase::kIgnored, true,
       "an empty pattern between commas takes in no text but the empty one"},
      {"x", "a,", PatternCase::kIgnored, false, "a trailing comma adds no pattern that takes x in"},
      {"x", "!,x", PatternCase::kIgnored, true, "a lone ! negates the empty pattern only"},
      {"build.example", "BUILD.Example", PatternCase::kIgnored, true, "patterns folded"},
      {"BUILD.example", "build.example", PatternCase::kIgnored, true, "and the text too"},
      {"build.example", "!BUILD.example,*", PatternCase::kIgnored, false, "negation folded too"},
      {"Admin", "admin", PatternCase::kExact, false, "user names keep their case"},
      {"admin", "Admin", PatternCase::kExact, false, "in the pattern too"},
      {"Admin", "Ad*", PatternCase::kExact, true, "exact match with a wildcard"},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", PatternCase::kIgnored, false,
       "only ASCII letters are folded"},
      {"x", "x," + longPattern, PatternCase::kIgnored, true, "a pattern of 1,022 bytes is fine"},
      {"x", "x," + tooLong, PatternCase::kIgnored, false,
       "one of 1,023 bytes makes the whole list match nothing, even after a match"},
      {"x", "x,!" + tooLong, PatternCase::kExact, false, "also when negated, also exact"},
      {longPattern, longPattern, PatternCase::kExact, true, "the longest pattern still matches"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(MatchPatternList(row.text, row.list, row.letterCase), row.expected) << row.why;
  }
}

TEST(MatchHostArgumentsTest, EachArgumentOnePattern) {
  const struct {
    std::string text;
    // One element for each argument of the line, so nothing is cut here: the text a,b matches the
    // element a,b, while a alone does not. In the comma form the same string would have been two
    // patterns, and a would have matched.
    std::vector<std::string> patterns;
    bool expected;
    const char* why;
  } rows[] = {
      {"web1", {"db*", "web?"}, true, "any argument"},
      {"web1", {"db*"}, false, "none"},
      {"web1", {"web*", "!web1"}, false, "a negated argument excludes"},
      {"web1", {"!web1", "web*"}, false, "wherever it stands"},
      {"web2", {"!web1", "web*"}, true, "a negation of another name"},
      {"web1", {"!db1"}, false, "a negation alone matches nothing"},
      {"a,b", {"a,b"}, true, "a comma is a byte like any other here"},
      {"a", {"a,b"}, false, "so it is no list"},
      {"Web1", {"web1"}, false, "letter case counts"},
      {std::string(2000, 'h'), {std::string(2000, 'h')}, true, "no length limit"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(MatchHostArguments(row.text, row.patterns), row.expected) << row.why;
  }
}

}  // namespace
}  // namespace sshclient
