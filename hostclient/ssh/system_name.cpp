// System-name parsing: strict, so that nothing odd reaches the resolver or the SSH configuration.
#include "hostclient/ssh/system_name.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/codes.h"

namespace sshclient {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An interface name or number after an address's '%': what a zone can be on this system (names
// of at most IFNAMSIZ - 1 bytes), in the letters that interface names use. Whether there is such
// an interface is the resolver's to say, as it is for ssh.
bool IsZone(std::string_view zone) {
  if (zone.empty() || zone.size() > 15) return false;
  return std::all_of(zone.begin(), zone.end(),
                     [](char c) { return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

// An IPv6 address, optionally with a zone ("fe80::1%eth0", "fe80::1%2"), which says on which
// interface a link-local address is reached.
bool IsIPv6(const std::string& whole) {
  const size_t percent = whole.find('%');
  if (percent != std::string::npos && !IsZone(std::string_view(whole).substr(percent + 1))) {
    return false;
  }
  const std::string text = whole.substr(0, percent);
  // inet_pton reads a C string: an embedded NUL would end the address early.
  for (char c : text) {
    bool hex = AsciiHexValue(c) >= 0;
    if (!hex && c != ':' && c != '.') return false;
  }
  in6_addr address;
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool IsIPv4(const std::string& text) {
  in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Host names and configuration aliases: dot-separated labels of letters, digits, '-' and '_',
// each 1 to 63 bytes and not starting with '-', with an optional final dot. A name whose last
// label is all digits must be a dotted-quad IPv4 address: the resolver would read "10.1" or
// "999.1.1.1" as some other address.
bool ClassifyName(const std::string& text, HostKind* kind) {
  std::string_view rest(text);
  if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  if (rest.empty()) return false;
  bool lastLabelNumeric = false;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('.', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view label = rest.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-') return false;
    lastLabelNumeric = true;
    for (char c : label) {
      if (!IsAsciiAlnum(c) && c != '-' && c != '_') return false;
      if (!IsDigit(c)) lastLabelNumeric = false;
    }
    start = end + 1;
  }
  if (lastLabelNumeric) {
    if (!IsIPv4(text)) return false;
    *kind = HostKind::kIPv4;
  } else {
    *kind = HostKind::kName;
  }
  return true;
}

}  // namespace

bool ParsePortNumber(std::string_view text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

namespace {

// "[address]" or "[address]:port": brackets are for IPv6 addresses only.
bool ParseBracketed(std::string_view text, SystemName* parsed) {
  size_t close = text.find(']');
  if (close == std::string_view::npos) return false;
  parsed->host = std::string(text.substr(1, close - 1));
  std::string_view after = text.substr(close + 1);
  if (!after.empty() &&
      (after.front() != ':' || !ParsePortNumber(after.substr(1), &parsed->port))) {
    return false;
  }
  parsed->kind = HostKind::kIPv6;
  return IsIPv6(parsed->host);
}

// "host", "host:port", or a bare IPv6 address (two or more colons), which cannot carry a port.
bool ParseUnbracketed(std::string_view text, SystemName* parsed) {
  size_t firstColon = text.find(':');
  if (firstColon != std::string_view::npos &&
      text.find(':', firstColon + 1) != std::string_view::npos) {
    parsed->host = std::string(text);
    parsed->kind = HostKind::kIPv6;
    return IsIPv6(parsed->host);
  }
  parsed->host = std::string(text.substr(0, firstColon));
  if (firstColon != std::string_view::npos &&
      !ParsePortNumber(text.substr(firstColon + 1), &parsed->port)) {
    return false;
  }
  return ClassifyName(parsed->host, &parsed->kind);
}

}  // namespace

ReturnCode ParseSystemName(std::string_view text, SystemName* name) {
  if (text.size() > kMaxSystemNameLength) return kSystemNameTooLong;
  if (text.empty()) return kSystemNameInvalid;

  SystemName parsed;
  bool valid =
      text.front() == '[' ? ParseBracketed(text, &parsed) : ParseUnbracketed(text, &parsed);
  if (!valid) return kSystemNameInvalid;
  *name = std::move(parsed);
  return kOk;
}

std::string LoweredUnlessAddress(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), address) == 1 ||
      inet_pton(AF_INET6, host.c_str(), address) == 1) {
    return host;
  }
  return AsciiLowered(host);
}

}  // namespace sshclient
