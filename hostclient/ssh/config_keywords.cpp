// The keyword table.
#include "hostclient/ssh/config_keywords.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/match.h"

namespace sshclient {
namespace {

using A = KeywordArguments;
constexpr KeywordUse kHonoured = KeywordUse::kHonoured;
constexpr KeywordUse kIgnored = KeywordUse::kIgnored;
constexpr KeywordUse kRefused = KeywordUse::kRefusedWhenApplied;

// Why each keyword sits where it does:
// - honoured: what the reader takes (the host, port and algorithms a name stands for, and the
//   family, source, time limits, attempts and packet marks of the connect, the proxy command or
//   jump hosts that carry it instead, and the keepalives of the run);
// - ignored: sign-on (always the given password), forwarding, terminals, agents, X11, control
//   sockets, escape characters, logging, environment, local commands, and settings that could only
//   loosen the host-key check (which the client never loosens) or only bound time (the client's
//   own bounds apply);
// - refused when applied: what would move the connection to another host, port, route or source,
//   change the algorithms offered, or judge the host key by another name or other files.
const std::vector<KeywordEntry>& Table() {
  static const std::vector<KeywordEntry> table = {
      // Keywords ssh itself passes over.
      {"protocol", kIgnored, A::kAnything},
      {"cipher", kIgnored, A::kAnything},
      {"fallbacktorsh", kIgnored, A::kAnything},
      {"globalknownhostsfile2", kIgnored, A::kAnything},
      {"rhostsauthentication", kIgnored, A::kAnything},
      {"userknownhostsfile2", kIgnored, A::kAnything},
      {"useroaming", kIgnored, A::kAnything},
      {"usersh", kIgnored, A::kAnything},
      {"useprivilegedport", kIgnored, A::kAnything},
      {"afstokenpassing", kIgnored, A::kAnything},
      {"kerberosauthentication", kIgnored, A::kAnything},
      {"kerberostgtpassing", kIgnored, A::kAnything},
      {"rsaauthentication", kIgnored, A::kAnything},
      {"rhostsrsaauthentication", kIgnored, A::kAnything},
      {"compressionlevel", kIgnored, A::kAnything},
      // GSSAPI, with the keywords Debian's ssh adds. Its key exchange would offer other
      // algorithms.
      {"gssapiauthentication", kIgnored, A::kFlag},
      {"gssapidelegatecredentials", kIgnored, A::kFlag},
      {"gssapikeyexchange", kRefused, A::kFlag, "no|false"},
      {"gssapiclientidentity", kIgnored, A::kOne},
      {"gssapiserveridentity", kIgnored, A::kOne},
      {"gssapirenewalforcesrekey", kIgnored, A::kFlag},
      {"gssapitrustdns", kIgnored, A::kFlag},
      {"gssapikexalgorithms", kIgnored, A::kGssKex},
      {"pkcs11provider", kIgnored, A::kOne},
      {"smartcarddevice", kIgnored, A::kOne},
      // Forwarding and sign-on.
      {"forwardagent", kIgnored, A::kOne},
      {"forwardx11", kIgnored, A::kFlag},
      {"forwardx11trusted", kIgnored, A::kFlag},
      {"forwardx11timeout", kIgnored, A::kTime},
      {"exitonforwardfailure", kIgnored, A::kFlag},
      {"xauthlocation", kIgnored, A::kOne},
      {"gatewayports", kIgnored, A::kFlag},
      {"passwordauthentication", kIgnored, A::kFlag},
      {"kbdinteractiveauthentication", kIgnored, A::kFlag},
      {"kbdinteractivedevices", kIgnored, A::kOne},
      {"challengeresponseauthentication", kIgnored, A::kFlag},
      {"skeyauthentication", kIgnored, A::kFlag},
      {"tisauthentication", kIgnored, A::kFlag},
      {"pubkeyauthentication", kIgnored, A::kPubkeyAuth},
      {"dsaauthentication", kIgnored, A::kPubkeyAuth},
      {"hostbasedauthentication", kIgnored, A::kFlag},
      {"identityfile", kIgnored, A::kOne},
      {"identityfile2", kIgnored, A::kOne},
      {"identitiesonly", kIgnored, A::kFlag},
      {"certificatefile", kIgnored, A::kOne},
      {"addkeystoagent", kIgnored, A::kAgentChoice},
      {"identityagent", kIgnored, A::kOne},
      // Where to connect, and how the host key is judged.
      {"hostname", kHonoured, A::kReader},
      {"hostkeyalias", kHonoured, A::kReader},
      {"proxycommand", kHonoured, A::kReader},
      {"port", kHonoured, A::kReader},
      {"ciphers", kHonoured, A::kReader},
      {"macs", kHonoured, A::kReader},
      {"remoteforward", kIgnored, A::kRemoteForward},
      {"localforward", kIgnored, A::kLocalForward},
      {"permitremoteopen", kIgnored, A::kRemoteOpen},
      // The user signing on is the one the caller gives, as with ssh -l.
      {"user", kIgnored, A::kOne},
      {"host", kHonoured, A::kReader},
      {"match", kHonoured, A::kReader},
      {"escapechar", kIgnored, A::kEscapeChar},
      {"globalknownhostsfile", kHonoured, A::kReader},
      {"userknownhostsfile", kHonoured, A::kReader},
      {"connectionattempts", kHonoured, A::kInteger},
      {"batchmode", kIgnored, A::kFlag},
      {"checkhostip", kHonoured, A::kFlag},
      // The client always checks strictly; no value here can loosen that.
      {"stricthostkeychecking", kIgnored, A::kStrictHostKey},
      {"compression", kHonoured, A::kReader},
      {"tcpkeepalive", kIgnored, A::kFlag},
      {"keepalive", kIgnored, A::kFlag},
      {"numberofpasswordprompts", kIgnored, A::kInteger},
      {"syslogfacility", kIgnored, A::kFacility},
      {"loglevel", kIgnored, A::kLogLevel},
      {"logverbose", kIgnored, A::kOneOrMore},
      {"dynamicforward", kIgnored, A::kDynamicForward},
      {"preferredauthentications", kIgnored, A::kOne},
      {"hostkeyalgorithms", kHonoured, A::kReader},
      // Only for host certificates, which the client does not take.
      {"casignaturealgorithms", kIgnored, A::kKeyTypes},
      {"bindaddress", kHonoured, A::kOne},
      {"bindinterface", kHonoured, A::kOne},
      {"clearallforwardings", kIgnored, A::kFlag},
      {"enablesshkeysign", kIgnored, A::kFlag},
      // These two could only make ssh trust a key that the client, judging known_hosts alone,
      // refuses.
      {"verifyhostkeydns", kIgnored, A::kYesNoAsk},
      {"nohostauthenticationforlocalhost", kIgnored, A::kFlag},
      {"rekeylimit", kIgnored, A::kRekeyLimit},
      {"connecttimeout", kHonoured, A::kTime},
      {"addressfamily", kHonoured, A::kAddressFamily},
      {"serveraliveinterval", kHonoured, A::kTime},
      {"serveralivecountmax", kHonoured, A::kInteger},
      {"sendenv", kIgnored, A::kOneOrMore},
      {"setenv", kIgnored, A::kEnvironment},
      {"controlpath", kIgnored, A::kOne},
      {"controlmaster", kIgnored, A::kControlMaster},
      {"controlpersist", kIgnored, A::kFlagOrTime},
      {"hashknownhosts", kIgnored, A::kFlag},
      {"include", kHonoured, A::kReader},
      {"tunnel", kIgnored, A::kTunnel},
      {"tunneldevice", kIgnored, A::kTunnelDevice},
      {"localcommand", kIgnored, A::kRestOfLine},
      {"permitlocalcommand", kIgnored, A::kFlag},
      {"remotecommand", kIgnored, A::kRestOfLine},
      {"visualhostkey", kIgnored, A::kFlag},
      {"kexalgorithms", kHonoured, A::kReader},
      {"ipqos", kHonoured, A::kIpQos},
      {"requesttty", kIgnored, A::kRequestTty},
      {"sessiontype", kIgnored, A::kSessionType},
      {"stdinnull", kIgnored, A::kFlag},
      {"forkafterauthentication", kIgnored, A::kFlag},
      {"proxyusefdpass", kHonoured, A::kReader},
      // Canonicalisation changes the name connected to; the settings beside it only act with it.
      {"canonicaldomains", kIgnored, A::kDomains},
      {"canonicalizefallbacklocal", kIgnored, A::kFlag},
      {"canonicalizehostname", kRefused, A::kCanonicalize, "no|false"},
      {"canonicalizemaxdots", kIgnored, A::kInteger},
      {"canonicalizepermittedcnames", kIgnored, A::kCnameRules},
      {"streamlocalbindmask", kIgnored, A::kMask},
      {"streamlocalbindunlink", kIgnored, A::kFlag},
      {"revokedhostkeys", kHonoured, A::kReader},
      {"fingerprinthash", kIgnored, A::kFingerprint},
      // The client never writes known_hosts.
      {"updatehostkeys", kIgnored, A::kYesNoAsk},
      {"hostbasedacceptedalgorithms", kIgnored, A::kKeyTypes},
      {"hostbasedkeytypes", kIgnored, A::kKeyTypes},
      {"pubkeyacceptedalgorithms", kIgnored, A::kKeyTypes},
      {"pubkeyacceptedkeytypes", kIgnored, A::kKeyTypes},
      {"ignoreunknown", kHonoured, A::kReader},
      {"proxyjump", kHonoured, A::kReader},
      {"securitykeyprovider", kIgnored, A::kOne},
      {"knownhostscommand", kRefused, A::kRestOfLine, "none"},
      {"requiredrsasize", kHonoured, A::kReader},
      {"enableescapecommandline", kIgnored, A::kFlag},
  };
  return table;
}

bool OneOf(const std::string& value, std::initializer_list<const char*> choices) {
  return std::any_of(choices.begin(), choices.end(),
                     [&](const char* choice) { return strcasecmp(value.c_str(), choice) == 0; });
}

bool IsFlag(const std::string& value) { return OneOf(value, {"true", "false", "yes", "no"}); }

// A decimal number from 0 to INT_MAX, as strtonum reads it.
bool IsInteger(const std::string& value) {
  if (value.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long number = strtoll(value.c_str(), &end, 10);
  return errno == 0 && end != value.c_str() && *end == '\0' && number >= 0 && number <= INT_MAX;
}

}  // namespace

int QosValue(const std::string& value) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {
      {"af11", 0x28},        {"af12", 0x30},   {"af13", 0x38},     {"af21", 0x48},
      {"af22", 0x50},        {"af23", 0x58},   {"af31", 0x68},     {"af32", 0x70},
      {"af33", 0x78},        {"af41", 0x88},   {"af42", 0x90},     {"af43", 0x98},
      {"cs0", 0x00},         {"cs1", 0x20},    {"cs2", 0x40},      {"cs3", 0x60},
      {"cs4", 0x80},         {"cs5", 0xa0},    {"cs6", 0xc0},      {"cs7", 0xe0},
      {"ef", 0xb8},          {"le", 0x04},     {"lowdelay", 0x10}, {"throughput", 0x08},
      {"reliability", 0x04}, {"none", kNoQos},
  };
  for (const auto& name : kNames) {
    if (strcasecmp(value.c_str(), name.name) == 0) return name.value;
  }
  if (value.empty()) return -1;
  char* end = nullptr;
  long number = strtol(value.c_str(), &end, 0);
  return *end == '\0' && number >= 0 && number <= 255 ? static_cast<int>(number) : -1;
}

// A number from 1 to 65535 as strtonum reads it (leading blanks and a '+' taken), or, as ssh also
// takes, the name of a TCP service.
bool ParsePort(const std::string& text, int* port) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long number = strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() && *end == '\0' && errno == 0) {
    if (number < 1 || number > 65535) return false;
    *port = static_cast<int>(number);
    return true;
  }
  servent entry;
  servent* found = nullptr;
  char buffer[4096];
  if (getservbyname_r(text.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    return false;
  }
  *port = ntohs(static_cast<uint16_t>(found->s_port));
  return *port != 0;
}

// Numbers each followed by nothing or one of s, m, h, d, w, summed; the total must fit an int.
bool ParseTime(const std::string& value, int* seconds) {
  if (value.empty()) return false;
  const char* p = value.c_str();
  long long total = 0;
  while (*p != '\0') {
    char* end = nullptr;
    errno = 0;
    long number = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || number < 0) return false;
    long long multiplier = 1;
    switch (AsciiLower(*end)) {
      case '\0':
        break;
      case 's':
        ++end;
        break;
      case 'm':
        multiplier = 60;
        ++end;
        break;
      case 'h':
        multiplier = 3600;
        ++end;
        break;
      case 'd':
        multiplier = 86400;
        ++end;
        break;
      case 'w':
        multiplier = 604800;
        ++end;
        break;
      default:
        return false;
    }
    if (number > INT_MAX / multiplier) return false;
    total += number * multiplier;
    if (total > INT_MAX) return false;
    p = end;
  }
  *seconds = static_cast<int>(total);
  return true;
}

namespace {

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

}  // namespace

const std::vector<std::string>& KnownAlgorithms(AlgorithmKind kind) {
  static const std::vector<std::string> ciphers = {"3des-cbc",
                                                   "aes128-cbc",
                                                   "aes192-cbc",
                                                   "aes256-cbc",
                                                   "aes128-ctr",
                                                   "aes192-ctr",
                                                   "aes256-ctr",
                                                   "aes128-gcm@openssh.com",
                                                   "aes256-gcm@openssh.com",
                                                   "chacha20-poly1305@openssh.com"};
  static const std::vector<std::string> macs = {"hmac-sha1",
                                                "hmac-sha1-96",
                                                "hmac-sha2-256",
                                                "hmac-sha2-512",
                                                "hmac-md5",
                                                "hmac-md5-96",
                                                "umac-64@openssh.com",
                                                "umac-128@openssh.com",
                                                "hmac-sha1-etm@openssh.com",
                                                "hmac-sha1-96-etm@openssh.com",
                                                "hmac-sha2-256-etm@openssh.com",
                                                "hmac-sha2-512-etm@openssh.com",
                                                "hmac-md5-etm@openssh.com",
                                                "hmac-md5-96-etm@openssh.com",
                                                "umac-64-etm@openssh.com",
                                                "umac-128-etm@openssh.com"};
  static const std::vector<std::string> keyExchanges = {"diffie-hellman-group1-sha1",
                                                        "diffie-hellman-group14-sha1",
                                                        "diffie-hellman-group14-sha256",
                                                        "diffie-hellman-group16-sha512",
                                                        "diffie-hellman-group18-sha512",
                                                        "diffie-hellman-group-exchange-sha1",
                                                        "diffie-hellman-group-exchange-sha256",
                                                        "ecdh-sha2-nistp256",
                                                        "ecdh-sha2-nistp384",
                                                        "ecdh-sha2-nistp521",
                                                        "curve25519-sha256",
                                                        "curve25519-sha256@libssh.org",
                                                        "sntrup761x25519-sha512",
                                                        "sntrup761x25519-sha512@openssh.com"};
  static const std::vector<std::string> keyTypes = {"ssh-ed25519",
                                                    "ssh-ed25519-cert-v01@openssh.com",
                                                    "sk-ssh-ed25519@openssh.com",
                                                    "sk-ssh-ed25519-cert-v01@openssh.com",
                                                    "ecdsa-sha2-nistp256",
                                                    "ecdsa-sha2-nistp256-cert-v01@openssh.com",
                                                    "ecdsa-sha2-nistp384",
                                                    "ecdsa-sha2-nistp384-cert-v01@openssh.com",
                                                    "ecdsa-sha2-nistp521",
                                                    "ecdsa-sha2-nistp521-cert-v01@openssh.com",
                                                    "sk-ecdsa-sha2-nistp256@openssh.com",
                                                    "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com",
                                                    "webauthn-sk-ecdsa-sha2-nistp256@openssh.com",
                                                    "ssh-dss",
                                                    "ssh-dss-cert-v01@openssh.com",
                                                    "ssh-rsa",
                                                    "ssh-rsa-cert-v01@openssh.com",
                                                    "rsa-sha2-256",
                                                    "rsa-sha2-256-cert-v01@openssh.com",
                                                    "rsa-sha2-512",
                                                    "rsa-sha2-512-cert-v01@openssh.com"};
  switch (kind) {
    case AlgorithmKind::kCipher:
      return ciphers;
    case AlgorithmKind::kMac:
      return macs;
    case AlgorithmKind::kKeyExchange:
      return keyExchanges;
    case AlgorithmKind::kKeyType:
      break;
  }
  return keyTypes;
}

bool IsAlgorithmList(AlgorithmKind kind, const std::string& list) {
  if (list.empty()) return false;
  if (list[0] == '-') return true;
  std::string names = list[0] == '+' || list[0] == '^' ? list.substr(1) : list;
  // "+" or "^" alone adds nothing: ssh refuses it as a bad list.
  if (names.empty()) return false;
  const std::vector<std::string>& known = KnownAlgorithms(kind);
  // ssh checks the names up to the first empty one.
  size_t start = 0;
  while (start < names.size()) {
    size_t comma = names.find(',', start);
    std::string name = names.substr(start, comma == std::string::npos ? comma : comma - start);
    if (name.empty()) break;
    bool found = std::find(known.begin(), known.end(), name) != known.end();
    if (!found && kind == AlgorithmKind::kKeyType &&
        name.find_first_of("*?") != std::string::npos) {
      found = std::any_of(known.begin(), known.end(),
                          [&](const std::string& type) { return MatchWildcard(type, name); });
    }
    if (!found) return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

const std::vector<KeywordEntry>& AllKeywords() { return Table(); }

const KeywordEntry* FindKeyword(std::string_view keyword) {
  for (const KeywordEntry& entry : Table()) {
    if (keyword == entry.name) return &entry;
  }
  return nullptr;
}

namespace {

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

bool TakesArguments(const KeywordEntry& entry, const std::vector<std::string>& arguments) {
  switch (entry.arguments) {
    case A::kReader:
    case A::kAnything:
    case A::kRestOfLine:
      return true;
    case A::kOneOrMore:
      return !arguments.empty() &&
             std::all_of(arguments.begin(), arguments.end(),
                         [](const std::string& argument) { return !argument.empty(); });
    case A::kLocalForward:
    case A::kRemoteForward:
    case A::kIpQos:
    case A::kRekeyLimit:
      return TakesTwoPartArguments(entry.arguments, arguments);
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
      return arguments.size() == 1 && TakesOne(entry.arguments, arguments[0]);
  }
}

bool IsHarmless(const KeywordEntry& entry, const std::vector<std::string>& arguments) {
  if (entry.harmless == nullptr || arguments.size() != 1) return false;
  std::string_view choices(entry.harmless);
  while (!choices.empty()) {
    size_t bar = choices.find('|');
    std::string choice(choices.substr(0, bar));
    if (strcasecmp(choice.c_str(), arguments[0].c_str()) == 0) return true;
    choices = bar == std::string_view::npos ? std::string_view() : choices.substr(bar + 1);
  }
  return false;
}

}  // namespace sshclient
