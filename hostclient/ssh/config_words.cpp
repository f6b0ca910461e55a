// The configuration file's words.
#include "hostclient/ssh/config_words.h"

#include "hostclient/ssh/ascii.h"

namespace sshclient {

bool SplitConfigurationWords(std::string_view line, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < line.size() && IsAsciiSpace(line[i])) ++i;
  };
  skipSpace();
  if (i == line.size() || line[i] == '#') return true;
  size_t start = i;
  while (i < line.size() && !IsAsciiSpace(line[i]) && line[i] != '=') ++i;
  words->emplace_back(line.substr(start, i - start));
  skipSpace();
  if (i < line.size() && line[i] == '=') {
    ++i;
    skipSpace();
  }
  while (i < line.size()) {
    if (line[i] == '#') break;
    std::string word;
    char quote = 0;
    for (; i < line.size(); ++i) {
      char c = line[i];
      char next = i + 1 < line.size() ? line[i + 1] : '\0';
      if (c == '\\' &&
          (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' '))) {
        word += next;
        ++i;
      } else if (quote == 0 && IsAsciiSpace(c)) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    }
    if (quote != 0) return false;
    words->push_back(word);
    skipSpace();
  }
  return true;
}

}  // namespace sshclient
