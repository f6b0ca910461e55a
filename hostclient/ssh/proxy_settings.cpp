// The proxy, as the configuration sets it.
#include "hostclient/ssh/proxy_settings.h"

#include <algorithm>
#include <cstring>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/config_arguments.h"
#include "hostclient/ssh/proxy_jump.h"

namespace sshclient {

bool IsPlainHostWord(const std::string& host) {
  if (host.empty() || host[0] == '-') return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return IsAsciiAlnum(c) || strchr("._-:%", c) != nullptr; });
}

namespace {

// Whether ssh finds a file or socket under its own home, the passwd entry's, where this client
// would look under HOME: a leading "~" or "~/", which ssh expands by getpwuid. A "~user" is that
// user's home for both, "%d" the passwd entry's home for both, and "${HOME}" the environment's,
// which the jump ssh shares.
bool UnderSshHome(const std::string& value) {
  return !value.empty() && value[0] == '~' && (value.size() == 1 || value[1] == '/');
}

const char* KeywordName(KeywordSetting setting) {
  switch (setting) {
    case KeywordSetting::kIdentityFile:
      return "IdentityFile";
    case KeywordSetting::kCertificateFile:
      return "CertificateFile";
    case KeywordSetting::kIdentityAgent:
      return "IdentityAgent";
    default:
      return "ForwardAgent";
  }
}

}  // namespace

bool ProxySettings::ReadJumpSshLine(KeywordSetting setting,
                                    const std::vector<std::string>& arguments,
                                    const std::string& rest, bool active) {
  if (!expansions_.Take(setting, arguments, rest, active)) return false;
  if (!active) return true;
  using S = KeywordSetting;
  const std::string& value = arguments[0];
  bool home = false;
  switch (setting) {
    case S::kIdentityFile:
      identityFileApplies_ = true;
      [[fallthrough]];
    case S::kCertificateFile:
      // Every one that applies is loaded.
      home = UnderSshHome(value);
      break;
    default:
      if (setting == S::kForwardAgent && IsFlag(value)) return true;
      // The first path that applies is the one ssh expands, and looks at even with -W.
      home = socketsSeen_.insert(setting).second && UnderSshHome(value);
      break;
  }
  if (home && passwdHomeLine_.empty()) passwdHomeLine_ = KeywordName(setting) + (" " + value);
  return true;
}

bool ProxySettings::Read(KeywordSetting setting, const std::vector<std::string>& arguments,
                         const std::string& rest, bool active) {
  if (setting != KeywordSetting::kProxyCommand && setting != KeywordSetting::kProxyJump &&
      setting != KeywordSetting::kProxyUseFdpass) {
    return ReadJumpSshLine(setting, arguments, rest, active);
  }
  if (setting == KeywordSetting::kProxyUseFdpass) {
    const std::string value = AsciiLowered(arguments[0]);
    if (active && !proxyUseFdpass_.has_value()) proxyUseFdpass_ = value == "yes" || value == "true";
    return true;
  }
  const size_t start = rest.find_first_not_of(" \t\r\n=");
  const std::string value = start == std::string::npos ? std::string() : rest.substr(start);
  if (value.empty()) return false;
  // A ProxyJump leaves "none" as the ProxyCommand, except a ProxyJump of none, which keeps
  // only later ProxyJump lines out: ssh 9.2 still takes a ProxyCommand after it.
  if (setting == KeywordSetting::kProxyCommand) {
    if (active && !proxyCommand_.has_value()) proxyCommand_ = value;
    return true;
  }
  const bool taken = proxyCommand_.has_value() || jumpTaken_;
  // "none" as written, a comment after it included, is none; the chain is read without one.
  const bool none = AsciiLowered(value) == "none";
  std::vector<HostConfiguration::JumpHop> hops;
  std::string extra;
  if (!none && !ParseJumpChain(value, &hops, &extra)) return false;
  if (!active || taken) return true;
  jumpTaken_ = true;
  if (!none) {
    jumpHops_ = std::move(hops);
    jumpExtra_ = std::move(extra);
    proxyCommand_ = "none";
  }
  return true;
}

bool ProxySettings::Finish(const std::string& host, int port, const std::string& user,
                           const std::vector<PercentToken>& commandTokens,
                           HostConfiguration* configuration) const {
  configuration->identityFileApplies = identityFileApplies_;
  configuration->passwdHomeLine = passwdHomeLine_;
  configuration->jumpHops = jumpHops_;
  configuration->jumpExtra = jumpExtra_;
  if (!jumpHops_.empty()) {
    // The hops before the last reach a command line that ssh hands to the shell, and the names
    // stand in the jump ssh's own Host lines: plain words only.
    const bool plainExtra = std::all_of(jumpExtra_.begin(), jumpExtra_.end(), [](char c) {
      return IsAsciiAlnum(c) || strchr("._-:[]%@,/+", c) != nullptr;
    });
    if (!plainExtra) return false;
    for (const HostConfiguration::JumpHop& hop : jumpHops_) {
      if (!IsPlainHostWord(hop.host)) return false;
    }
    const HostConfiguration::JumpHop& last = jumpHops_.back();
    const bool loop = last.host == AsciiLowered(host) && (last.port > 0 ? last.port : 22) == port &&
                      (last.user.empty() || last.user == user);
    return !loop;
  }
  if (!proxyCommand_.has_value() || AsciiLowered(*proxyCommand_) == "none") return true;
  if (*proxyCommand_ == "-" || proxyUseFdpass_.value_or(false)) return false;
  return ExpandPercentTokens(*proxyCommand_, commandTokens, TokenContext::kShellCommand,
                             &configuration->proxyCommand);
}

}  // namespace sshclient
