// The arguments of the configuration's keywords, as ssh checks them.
#include "hostclient/ssh/config_arguments.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "hostclient/ssh/algorithm_lists.h"
#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/config_values.h"

namespace sshclient {
namespace {

using A = KeywordArguments;

bool OneOf(const std::string& value, std::initializer_list<const char*> choices) {
  return std::any_of(choices.begin(), choices.end(),
                     [&](const char* choice) { return strcasecmp(value.c_str(), choice) == 0; });
}

// A decimal number from 0 to INT_MAX, as strtonum reads it.
bool IsInteger(const std::string& value) {
  if (value.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long number = strtoll(value.c_str(), &end, 10);
  return errno == 0 && end != value.c_str() && *end == '\0' && number >= 0 && number <= INT_MAX;
}

bool IsTime(const std::string& value) {
  int seconds = 0;
  return ParseTime(value, &seconds);
}

bool IsPort(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  return text.size() <= 5 && std::stol(text) <= 65535;
}

// The end of the text after the last ':' outside brackets, or npos.
size_t LastColon(const std::string& text) {
  int depth = 0;
  size_t colon = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    if (text[i] == ']') --depth;
    if (text[i] == ':' && depth == 0) colon = i;
  }
  return colon;
}

// [address:]port, or a socket path.
bool IsListenAddress(const std::string& text) {
  if (text.find('/') != std::string::npos) return true;
  size_t colon = LastColon(text);
  return IsPort(colon == std::string::npos ? text : text.substr(colon + 1));
}

// host:port, or a socket path.
bool IsTarget(const std::string& text) {
  if (text.find('/') != std::string::npos) return true;
  size_t colon = LastColon(text);
  return colon != std::string::npos && colon > 0 && IsPort(text.substr(colon + 1));
}

bool IsTunnelDevice(const std::string& text) {
  auto unit = [](const std::string& part) {
    return part == "any" ||
           (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos);
  };
  size_t colon = text.find(':');
  if (colon == std::string::npos) return unit(text);
  return unit(text.substr(0, colon)) && unit(text.substr(colon + 1));
}

bool IsQosName(const std::string& value) { return QosValue(value) >= 0; }

// A domain name as ssh checks it: letters, digits, '-' and '.', starting with a letter or digit,
// without two dots in a row.
bool IsDomain(const std::string& text) {
  if (text.empty() || !IsAsciiAlnum(text[0])) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!IsAsciiAlnum(c) && c != '-' && c != '.' && c != '_') return false;
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') return false;
  }
  return true;
}

// An amount of data: digits, optionally followed by K, M, G or T.
bool IsDataSize(const std::string& text) {
  size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0) return false;
  if (digits == std::string::npos) return true;
  return digits + 1 == text.size() && strchr("KkMmGgTt", text[digits]) != nullptr;
}

bool AllOf(const std::vector<std::string>& arguments, bool (*check)(const std::string&)) {
  return !arguments.empty() && std::all_of(arguments.begin(), arguments.end(), check);
}

// A list whose "none" stands alone when it is there.
bool NoneAloneOr(const std::vector<std::string>& arguments, bool (*check)(const std::string&)) {
  if (arguments.size() == 1 && OneOf(arguments[0], {"none"})) return true;
  return AllOf(arguments, check) &&
         std::none_of(arguments.begin(), arguments.end(),
                      [](const std::string& argument) { return OneOf(argument, {"none"}); });
}

// Debian's GSSAPI key exchanges, as its ssh checks a list of them: each name starts with the
// prefix of one of its families, and the list is read up to its first empty name.
bool IsGssKeyExchangeList(const std::string& list) {
  static const char* const kFamilies[] = {
      "gss-gex-sha1-",       "gss-group1-sha1-",     "gss-group14-sha1-",     "gss-group14-sha256-",
      "gss-group16-sha512-", "gss-nistp256-sha256-", "gss-curve25519-sha256-"};
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    const std::string name = list.substr(start, comma - start);
    if (name.empty()) return start > 0 || comma != std::string::npos;
    if (std::none_of(std::begin(kFamilies), std::end(kFamilies),
                     [&](const char* family) { return name.rfind(family, 0) == 0; })) {
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool TakesOne(KeywordArguments kind, const std::string& value) {
  switch (kind) {
    case A::kOne:
      return !value.empty();
    case A::kFlag:
      return IsFlag(value);
    case A::kYesNoAsk:
      return IsFlag(value) || OneOf(value, {"ask"});
    case A::kYesNoAskConfirm:
      return IsFlag(value) || OneOf(value, {"ask", "confirm"});
    case A::kStrictHostKey:
      return IsFlag(value) || OneOf(value, {"ask", "off", "accept-new"});
    case A::kAddressFamily:
      return OneOf(value, {"inet", "inet6", "any"});
    case A::kControlMaster:
      return IsFlag(value) || OneOf(value, {"auto", "ask", "autoask"});
    case A::kTunnel:
      return IsFlag(value) || OneOf(value, {"ethernet", "point-to-point"});
    case A::kRequestTty:
      return IsFlag(value) || OneOf(value, {"force", "auto"});
    case A::kSessionType:
      return OneOf(value, {"none", "subsystem", "default"});
    case A::kCanonicalize:
      return IsFlag(value) || OneOf(value, {"always"});
    case A::kPubkeyAuth:
      return IsFlag(value) || OneOf(value, {"unbound", "host-bound"});
    case A::kFingerprint:
      return OneOf(value, {"md5", "sha1", "sha256", "sha384", "sha512"});
    case A::kInteger:
      return IsInteger(value);
    case A::kPort: {
      int port = 0;
      return ParsePort(value, &port);
    }
    case A::kYesNo:
      return OneOf(value, {"yes", "no"});
    case A::kCiphers:
      return IsAlgorithmList(AlgorithmKind::kCipher, value);
    case A::kMacs:
      return IsAlgorithmList(AlgorithmKind::kMac, value);
    case A::kKeyExchanges:
      return IsAlgorithmList(AlgorithmKind::kKeyExchange, value);
    case A::kTime:
      return value == "none" || IsTime(value);
    case A::kFlagOrTime:
      return IsFlag(value) || OneOf(value, {"auto", "autoask", "ask"}) || IsTime(value);
    case A::kLogLevel:
      return OneOf(value, {"quiet", "fatal", "error", "info", "verbose", "debug", "debug1",
                           "debug2", "debug3"});
    case A::kFacility:
      return OneOf(value, {"daemon", "user", "auth", "authpriv", "local0", "local1", "local2",
                           "local3", "local4", "local5", "local6", "local7"});
    case A::kKeyTypes:
      return IsAlgorithmList(AlgorithmKind::kKeyType, value);
    case A::kGssKex:
      return IsGssKeyExchangeList(value);
    case A::kDynamicForward:
      return IsListenAddress(value);
    case A::kEscapeChar:
      return value == "none" || value.size() == 1 || (value.size() == 2 && value[0] == '^');
    case A::kTunnelDevice:
      return IsTunnelDevice(value);
    case A::kMask:
      return !value.empty() && value.size() <= 4 &&
             value.find_first_not_of("01234567") == std::string::npos &&
             strtol(value.c_str(), nullptr, 8) <= 0777;
    default:
      return false;
  }
}

// The keywords that take one or two arguments of different kinds.
bool TakesTwoPartArguments(KeywordArguments kind, const std::vector<std::string>& arguments) {
  switch (kind) {
    case A::kLocalForward:
      return arguments.size() == 2 && IsListenAddress(arguments[0]) && IsTarget(arguments[1]);
    case A::kRemoteForward:
      return (arguments.size() == 1 && IsListenAddress(arguments[0])) ||
             (arguments.size() == 2 && IsListenAddress(arguments[0]) && IsTarget(arguments[1]));
    case A::kIpQos:
      return (arguments.size() == 1 || arguments.size() == 2) && AllOf(arguments, IsQosName);
    case A::kRekeyLimit:
      if (arguments.empty() || arguments.size() > 2) return false;
      if (!OneOf(arguments[0], {"default", "none"}) && !IsDataSize(arguments[0])) return false;
      return arguments.size() == 1 || OneOf(arguments[1], {"default", "none"}) ||
             IsTime(arguments[1]);
    default:
      return false;
  }
}

}  // namespace

bool IsFlag(const std::string& value) { return OneOf(value, {"true", "false", "yes", "no"}); }

bool TakesArguments(KeywordArguments kind, const std::vector<std::string>& arguments) {
  switch (kind) {
    case A::kAnything:
    case A::kRestOfLine:
    case A::kPatterns:
    case A::kCriteria:
    case A::kJumpChain:
      return true;
    case A::kFiles:
      return AllOf(arguments, [](const std::string& file) { return !file.empty(); }) &&
             (arguments.size() == 1 ||
              std::none_of(arguments.begin(), arguments.end(),
                           [](const std::string& file) { return OneOf(file, {"none"}); }));
    case A::kOneOrMore:
      return !arguments.empty() &&
             std::all_of(arguments.begin(), arguments.end(),
                         [](const std::string& argument) { return !argument.empty(); });
    case A::kLocalForward:
    case A::kRemoteForward:
    case A::kIpQos:
    case A::kRekeyLimit:
      return TakesTwoPartArguments(kind, arguments);
    case A::kDomains:
      return NoneAloneOr(arguments, IsDomain);
    case A::kCnameRules:
      return NoneAloneOr(arguments, [](const std::string& rule) {
        size_t colon = rule.find(':');
        return colon != std::string::npos && colon > 0 && colon + 1 < rule.size();
      });
    case A::kEnvironment:
      return AllOf(arguments, [](const std::string& setting) {
        return setting.find('=') != std::string::npos && setting[0] != '=';
      });
    case A::kRemoteOpen:
      if (arguments.size() == 1 && OneOf(arguments[0], {"any", "none"})) return true;
      return AllOf(arguments, [](const std::string& target) {
        size_t colon = LastColon(target);
        return colon != std::string::npos &&
               (target.substr(colon + 1) == "*" || IsPort(target.substr(colon + 1)));
      });
    case A::kAgentChoice:
      // A flag, optionally followed by a time; or a time alone.
      if (arguments.size() == 1) {
        return TakesOne(A::kYesNoAskConfirm, arguments[0]) || IsTime(arguments[0]);
      }
      return arguments.size() == 2 && TakesOne(A::kYesNoAskConfirm, arguments[0]) &&
             IsTime(arguments[1]);
    default:
      return arguments.size() == 1 && TakesOne(kind, arguments[0]);
  }
}

}  // namespace sshclient
