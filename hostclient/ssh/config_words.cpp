// The configuration file's words.
#include "hostclient/ssh/config_words.h"

#include <cstring>
#include <optional>

namespace sshclient {
namespace {

// What separates the keyword from what follows.
bool IsKeywordSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipKeywordSpace(const std::string& text, size_t at) {
  while (at < text.size() && IsKeywordSpace(text[at])) ++at;
  return at;
}

// The next keyword-like token from `*at`: up to a blank, a '"' (which opens a quoted part that the
// next '"' closes) or an '='. Empty when nothing is left; nullopt for a quote that is not closed.
// `*at` becomes npos once the text has no delimiter left.
std::optional<std::string> NextKeywordToken(const std::string& text, size_t* at) {
  if (*at == std::string::npos) return std::nullopt;
  const size_t start = *at;
  size_t delimiter = start;
  while (delimiter < text.size() && !IsKeywordSpace(text[delimiter]) && text[delimiter] != '"' &&
         text[delimiter] != '=') {
    ++delimiter;
  }
  if (delimiter == text.size()) {
    *at = std::string::npos;
    return text.substr(start);
  }
  if (text[delimiter] == '"') {
    size_t close = text.find('"', delimiter + 1);
    if (close == std::string::npos) return std::nullopt;
    std::string token =
        text.substr(start, delimiter - start) + text.substr(delimiter + 1, close - delimiter - 1);
    *at = SkipKeywordSpace(text, close + 1);
    return token;
  }
  const bool equals = text[delimiter] == '=';
  std::string token = text.substr(start, delimiter - start);
  size_t next = SkipKeywordSpace(text, delimiter + 1);
  // One '=' may stand between keyword and value, with blanks on either side.
  if (!equals && next < text.size() && text[next] == '=') next = SkipKeywordSpace(text, next + 1);
  *at = next;
  return token;
}

// One argument from `*i`, its quotes and escapes undone; false for a quote left open.
bool ReadArgument(std::string_view text, size_t* i, std::string* word) {
  char quote = 0;
  for (; *i < text.size(); ++*i) {
    char c = text[*i];
    char next = *i + 1 < text.size() ? text[*i + 1] : '\0';
    if (c == '\\' && (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' '))) {
      *word += next;
      ++*i;
    } else if (quote == 0 && (c == ' ' || c == '\t')) {
      break;
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else {
      *word += c;
    }
  }
  return quote == 0;
}

// The arguments after the keyword.
bool SplitArguments(std::string_view text, std::vector<std::string>* arguments) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    if (text[i] == '#') break;
    std::string word;
    if (!ReadArgument(text, &i, &word)) return false;
    arguments->push_back(word);
  }
  return true;
}

}  // namespace

LineShape SplitConfigurationLine(std::string_view line, ConfigurationLine* parsed) {
  parsed->keyword.clear();
  parsed->arguments.clear();
  parsed->rest.clear();
  std::string text(line.substr(0, line.find('\0')));
  // Trailing blanks, line ends and form feeds go; the first character always stays.
  while (text.size() > 1 && strchr(" \t\r\n\f", text.back()) != nullptr) text.pop_back();
  if (text.empty()) return LineShape::kNothing;
  size_t at = 0;
  std::optional<std::string> keyword = NextKeywordToken(text, &at);
  // Leading blanks (or one leading '=') leave an empty token first.
  if (keyword.has_value() && keyword->empty()) keyword = NextKeywordToken(text, &at);
  if (!keyword.has_value() || keyword->empty() || (*keyword)[0] == '#') return LineShape::kNothing;
  parsed->keyword = *keyword;
  if (at != std::string::npos) at = SkipKeywordSpace(text, at);
  if (at == std::string::npos || at >= text.size()) return LineShape::kNoArgument;
  parsed->rest = text.substr(at);
  if (!SplitArguments(std::string_view(text).substr(at), &parsed->arguments)) {
    return LineShape::kBadQuotes;
  }
  return LineShape::kDirective;
}

std::string MatchWords::Next() {
  if (at_ != std::string::npos && at_ >= text_.size()) return std::string();
  std::optional<std::string> word = NextKeywordToken(text_, &at_);
  if (!word.has_value()) {
    at_ = std::string::npos;
    return std::string();
  }
  return *word;
}

}  // namespace sshclient
