// ASCII character classes and case folding for the texts the SSH client reads (configuration files,
// known_hosts, host names), whatever the process's locale says.
#ifndef KARSODE_HOSTCLIENT_SSH_ASCII_H
#define KARSODE_HOSTCLIENT_SSH_ASCII_H

#include <string>
#include <string_view>

namespace sshclient {

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

inline bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of a hexadecimal digit, -1 for any other character.
inline int AsciiHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A space or a tab: what separates the fields of a known_hosts line.
inline bool IsAsciiBlank(char c) { return c == ' ' || c == '\t'; }

// What C's isspace takes in the "C" locale: blanks, line ends, vertical tab and form feed.
inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_ASCII_H
