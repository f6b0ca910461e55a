// Reading ProxyJump chains.
#include "hostclient/ssh/proxy_jump.h"

#include <string.h>

#include <algorithm>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/config_values.h"

namespace sshclient {
namespace {

// A host field and what follows it, as ssh cuts them: a bracketed host runs to its ']', any other
// to the first ':' or '/'. `*delimiter` is the character after the host, '\0' at the end; a '/'
// ends a host only where `slashEnds`. False when a bracket is not closed or something else
// follows it.
bool CutHost(const std::string& text, bool slashEnds, std::string* host, std::string* rest,
             char* delimiter) {
  size_t end = 0;
  if (!text.empty() && text[0] == '[') {
    end = text.find(']');
    if (end == std::string::npos) return false;
    ++end;
  } else {
    end = std::min(text.find_first_of(":/"), text.size());
  }
  *delimiter = end < text.size() ? text[end] : '\0';
  if (*delimiter != '\0' && *delimiter != ':' && !(slashEnds && *delimiter == '/')) return false;
  *host = text.substr(0, end);
  *rest = end < text.size() ? text.substr(end + 1) : std::string();
  // Brackets around the whole host are dropped.
  if (host->size() >= 2 && (*host)[0] == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  return true;
}

// A URI's user or path: '+' is a blank and %XX a byte. False for a '%' without two hex digits.
bool UrlDecode(const std::string& text, std::string* decoded) {
  decoded->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      *decoded += ' ';
    } else if (text[i] == '%') {
      int high = i + 1 < text.size() ? AsciiHexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? AsciiHexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) return false;
      *decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      *decoded += text[i];
    }
  }
  return true;
}

// A domain name as ssh takes one in a URI: letters, digits, '.', '-' and '_', starting with a
// letter or digit, no two dots together; a dot at the end is dropped.
bool IsDomainName(std::string* name) {
  if (name->empty() || !IsAsciiAlnum((*name)[0])) return false;
  char last = '\0';
  for (char c : *name) {
    if (last == '.' && c == '.') return false;
    if (c != '.' && c != '-' && c != '_' && !IsAsciiAlnum(c)) return false;
    last = c;
  }
  if (name->back() == '.') name->pop_back();
  return true;
}

// A port of a hop: what ParsePort takes, 0 not included.
bool HopPort(const std::string& text, int* port) { return ParsePort(text, port) && *port > 0; }

// ssh://[user[;parameters]@]host[:port][/], the host a domain name.
bool ParseUri(const std::string& text, HostConfiguration::JumpHop* hop) {
  std::string rest = text.substr(strlen("ssh://"));
  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    std::string user = rest.substr(0, at);
    user = user.substr(0, user.find(';'));
    if (user.empty() || !UrlDecode(user, &hop->user)) return false;
    rest = rest.substr(at + 1);
  }
  std::string host, after;
  char delimiter = '\0';
  if (!CutHost(rest, true, &host, &after, &delimiter) || host.empty()) return false;
  if (!IsDomainName(&host)) return false;
  hop->host = host;
  if (delimiter == ':' && !after.empty()) {
    const size_t slash = after.find('/');
    if (!HopPort(after.substr(0, slash), &hop->port)) return false;
    after = slash == std::string::npos ? std::string() : after.substr(slash + 1);
  }
  // No path may follow.
  std::string path;
  return after.empty() || (UrlDecode(after, &path) && path.empty());
}

// [user@]host[:port], the user ending at the last '@'.
bool ParseUserHostPort(const std::string& text, HostConfiguration::JumpHop* hop) {
  std::string rest = text;
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    hop->user = rest.substr(0, at);
    if (hop->user.empty()) return false;
    rest = rest.substr(at + 1);
  }
  std::string host, after;
  char delimiter = '\0';
  if (!CutHost(rest, false, &host, &after, &delimiter) || host.empty()) return false;
  hop->host = host;
  return after.empty() || HopPort(after, &hop->port);
}

}  // namespace

bool ParseJumpHop(const std::string& text, HostConfiguration::JumpHop* hop) {
  *hop = HostConfiguration::JumpHop();
  if (text.compare(0, 6, "ssh://") == 0) return ParseUri(text, hop);
  return ParseUserHostPort(text, hop);
}

bool ParseJumpChain(const std::string& value, std::vector<HostConfiguration::JumpHop>* hops,
                    std::string* extra) {
  hops->clear();
  extra->clear();
  std::string chain = value.substr(0, value.find('#'));
  while (!chain.empty() && IsAsciiSpace(chain.back())) chain.pop_back();
  size_t start = 0;
  for (;;) {
    const size_t comma = chain.find(',', start);
    HostConfiguration::JumpHop hop;
    if (!ParseJumpHop(chain.substr(start, comma - start), &hop)) return false;
    hops->push_back(hop);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // As ssh takes it: from the value as written, comment and all.
  const size_t last = value.rfind(',');
  if (last != std::string::npos && last != 0) *extra = value.substr(0, last);
  return true;
}

std::string DescribeJumpChain(const std::vector<HostConfiguration::JumpHop>& hops,
                              const std::string& extra) {
  if (hops.empty()) return "";
  const HostConfiguration::JumpHop& last = hops.back();
  const bool numeric = last.host.find(':') != std::string::npos ||
                       last.host.find_first_not_of("1234567890.") == std::string::npos;
  std::string text = extra.empty() ? std::string() : extra + ",";
  if (!last.user.empty()) text += last.user + "@";
  text += numeric ? "[" + last.host + "]" : last.host;
  if (last.port > 0) text += ":" + std::to_string(last.port);
  return text;
}

}  // namespace sshclient
