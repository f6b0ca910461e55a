// The expansions ssh makes in values this client ignores.
#include "hostclient/ssh/ignored_expansions.h"

#include <stdlib.h>
#include <strings.h>

#include <algorithm>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/config_arguments.h"

namespace sshclient {
namespace {

// The escapes ssh offers in ControlPath, IdentityAgent, IdentityFile, CertificateFile,
// RemoteCommand and the forwarding socket paths.
const char kClientTokens[] = "CLiklnpdhru";

// An agent socket given as "$NAME", the form ssh had before "${NAME}": a name of letters, digits
// and '_'.
bool IsLegacyAgentVariable(const std::string& value) {
  if (value.empty() || value[0] != '$' || value.compare(0, 2, "${") == 0) return true;
  return value.size() > 1 && std::all_of(value.begin() + 1, value.end(),
                                         [](char c) { return IsAsciiAlnum(c) || c == '_'; });
}

bool IsNone(const std::string& value) { return strcasecmp(value.c_str(), "none") == 0; }

// The text after the keyword as ssh takes a command: from its first character that is neither a
// blank nor '='.
std::string CommandText(const std::string& rest) {
  const size_t start = rest.find_first_not_of(" \t=");
  return start == std::string::npos ? std::string() : rest.substr(start);
}

// LocalForward, RemoteForward and DynamicForward: ssh puts the variables in before it reads the
// forwarding, wherever it stands, and keeps every forwarding that applies, whose Unix socket paths
// it expands.
bool TakeForwarding(KeywordSetting setting, const std::vector<std::string>& arguments,
                    bool active) {
  if (!std::all_of(arguments.begin(), arguments.end(), DollarExpands)) return false;
  if (!active || setting == KeywordSetting::kDynamicForward) return true;
  return std::all_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument.find('/') == std::string::npos ||
           PercentExpands(argument, kClientTokens, false);
  });
}

}  // namespace

bool DollarExpands(const std::string& value) {
  for (size_t at = value.find("${"); at != std::string::npos; at = value.find("${", at)) {
    const size_t close = value.find('}', at + 2);
    if (close == std::string::npos || close == at + 2) return false;
    if (getenv(value.substr(at + 2, close - at - 2).c_str()) == nullptr) return false;
    at = close + 1;
  }
  return true;
}

bool PercentExpands(const std::string& value, const std::string& tokens, bool dollar) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (dollar && value.compare(i, 2, "${") == 0) {
      const size_t close = value.find('}', i + 2);
      if (close == std::string::npos) return false;
      i = close;
      continue;
    }
    if (value[i] != '%') continue;
    if (i + 1 == value.size()) return false;
    const char escape = value[++i];
    if (escape != '%' && tokens.find(escape) == std::string::npos) return false;
  }
  return true;
}

bool IgnoredExpansions::TakeFirst(KeywordSetting setting, bool active) {
  return active && counted_.insert(setting).second;
}

bool IgnoredExpansions::Take(KeywordSetting setting, const std::vector<std::string>& arguments,
                             const std::string& rest, bool active) {
  using S = KeywordSetting;
  const std::string value = arguments.empty() ? std::string() : arguments[0];
  const std::string clientTokens = kClientTokens;
  switch (setting) {
    case S::kForwardAgent:
      if (IsFlag(value)) return true;
      [[fallthrough]];
    case S::kIdentityAgent:
      // Checked as the file is read, wherever the line stands.
      if (!DollarExpands(value) || !IsLegacyAgentVariable(value)) return false;
      // The first socket that applies is expanded where it is used; a flag of ForwardAgent before
      // it does not count as one.
      return !TakeFirst(setting, active) || PercentExpands(value, clientTokens, true);
    case S::kLocalForward:
    case S::kRemoteForward:
    case S::kDynamicForward:
      return TakeForwarding(setting, arguments, active);
    case S::kControlPath:
      return !TakeFirst(setting, active) || IsNone(value) ||
             (DollarExpands(value) && PercentExpands(value, clientTokens, true));
    case S::kIdentityFile:
    case S::kCertificateFile:
      // Every file that applies is expanded once connected, before sign-on.
      return !active || (setting == S::kIdentityFile && IsNone(value)) ||
             (DollarExpands(value) && PercentExpands(value, clientTokens, true));
    case S::kRemoteCommand: {
      const std::string command = CommandText(rest);
      return !TakeFirst(setting, active) || IsNone(command) ||
             PercentExpands(command, clientTokens, false);
    }
    default:
      return true;
  }
}

}  // namespace sshclient
