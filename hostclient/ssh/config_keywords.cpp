// The keyword table.
#include "hostclient/ssh/config_keywords.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <initializer_list>

#include "hostclient/ssh/ascii.h"

namespace sshclient {
namespace {

using A = KeywordArguments;
constexpr KeywordUse kHonoured = KeywordUse::kHonoured;
constexpr KeywordUse kIgnored = KeywordUse::kIgnored;
constexpr KeywordUse kRefused = KeywordUse::kRefusedWhenApplied;

// Why each keyword sits where it does:
// - honoured: what the reader takes (the host, port and algorithms a name stands for);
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
      {"gssapikexalgorithms", kIgnored, A::kOne},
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
      {"hostkeyalias", kRefused, A::kOne},
      {"proxycommand", kRefused, A::kRestOfLine, "none"},
      {"port", kHonoured, A::kReader},
      {"ciphers", kHonoured, A::kReader},
      {"macs", kHonoured, A::kReader},
      {"remoteforward", kIgnored, A::kOneOrMore},
      {"localforward", kIgnored, A::kOneOrMore},
      {"permitremoteopen", kIgnored, A::kOneOrMore},
      // The user signing on is the one the caller gives, as with ssh -l.
      {"user", kIgnored, A::kOne},
      {"host", kHonoured, A::kReader},
      {"match", kHonoured, A::kReader},
      {"escapechar", kIgnored, A::kOne},
      {"globalknownhostsfile", kRefused, A::kOneOrMore},
      {"userknownhostsfile", kRefused, A::kOneOrMore},
      {"connectionattempts", kIgnored, A::kInteger},
      {"batchmode", kIgnored, A::kFlag},
      // Checking the address's known_hosts entry too could refuse a key the name's entry takes.
      {"checkhostip", kRefused, A::kFlag, "no|false"},
      // The client always checks strictly; no value here can loosen that.
      {"stricthostkeychecking", kIgnored, A::kStrictHostKey},
      {"compression", kHonoured, A::kReader},
      {"tcpkeepalive", kIgnored, A::kFlag},
      {"keepalive", kIgnored, A::kFlag},
      {"numberofpasswordprompts", kIgnored, A::kInteger},
      {"syslogfacility", kIgnored, A::kFacility},
      {"loglevel", kIgnored, A::kLogLevel},
      {"logverbose", kIgnored, A::kOneOrMore},
      {"dynamicforward", kIgnored, A::kOne},
      {"preferredauthentications", kIgnored, A::kOne},
      {"hostkeyalgorithms", kHonoured, A::kReader},
      // Only for host certificates, which the client does not take.
      {"casignaturealgorithms", kIgnored, A::kOne},
      {"bindaddress", kRefused, A::kOne},
      {"bindinterface", kRefused, A::kOne},
      {"clearallforwardings", kIgnored, A::kFlag},
      {"enablesshkeysign", kIgnored, A::kFlag},
      // These two could only make ssh trust a key that the client, judging known_hosts alone,
      // refuses.
      {"verifyhostkeydns", kIgnored, A::kYesNoAsk},
      {"nohostauthenticationforlocalhost", kIgnored, A::kFlag},
      {"rekeylimit", kIgnored, A::kOneOrMore},
      {"connecttimeout", kIgnored, A::kTime},
      {"addressfamily", kRefused, A::kAddressFamily, "any"},
      {"serveraliveinterval", kIgnored, A::kTime},
      {"serveralivecountmax", kIgnored, A::kInteger},
      {"sendenv", kIgnored, A::kOneOrMore},
      {"setenv", kIgnored, A::kOneOrMore},
      {"controlpath", kIgnored, A::kOne},
      {"controlmaster", kIgnored, A::kControlMaster},
      {"controlpersist", kIgnored, A::kFlagOrTime},
      {"hashknownhosts", kIgnored, A::kFlag},
      {"include", kHonoured, A::kReader},
      {"tunnel", kIgnored, A::kTunnel},
      {"tunneldevice", kIgnored, A::kOne},
      {"localcommand", kIgnored, A::kRestOfLine},
      {"permitlocalcommand", kIgnored, A::kFlag},
      {"remotecommand", kIgnored, A::kRestOfLine},
      {"visualhostkey", kIgnored, A::kFlag},
      {"kexalgorithms", kHonoured, A::kReader},
      {"ipqos", kIgnored, A::kOneOrMore},
      {"requesttty", kIgnored, A::kRequestTty},
      {"sessiontype", kIgnored, A::kSessionType},
      {"stdinnull", kIgnored, A::kFlag},
      {"forkafterauthentication", kIgnored, A::kFlag},
      {"proxyusefdpass", kIgnored, A::kFlag},
      // Canonicalisation changes the name connected to; the settings beside it only act with it.
      {"canonicaldomains", kIgnored, A::kOneOrMore},
      {"canonicalizefallbacklocal", kIgnored, A::kFlag},
      {"canonicalizehostname", kRefused, A::kCanonicalize, "no|false"},
      {"canonicalizemaxdots", kIgnored, A::kInteger},
      {"canonicalizepermittedcnames", kIgnored, A::kOneOrMore},
      {"streamlocalbindmask", kIgnored, A::kOne},
      {"streamlocalbindunlink", kIgnored, A::kFlag},
      {"revokedhostkeys", kRefused, A::kOne, "none"},
      {"fingerprinthash", kIgnored, A::kFingerprint},
      // The client never writes known_hosts.
      {"updatehostkeys", kIgnored, A::kYesNoAsk},
      {"hostbasedacceptedalgorithms", kIgnored, A::kOne},
      {"hostbasedkeytypes", kIgnored, A::kOne},
      {"pubkeyacceptedalgorithms", kIgnored, A::kOne},
      {"pubkeyacceptedkeytypes", kIgnored, A::kOne},
      {"ignoreunknown", kHonoured, A::kReader},
      {"proxyjump", kRefused, A::kOne, "none"},
      {"securitykeyprovider", kIgnored, A::kOne},
      {"knownhostscommand", kRefused, A::kRestOfLine, "none"},
      // A larger minimum would refuse RSA host keys that the client takes.
      {"requiredrsasize", kRefused, A::kInteger, "1024"},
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

// Numbers each followed by nothing or one of s, m, h, d, w, summed; the total must fit an int.
bool IsTime(const std::string& value) {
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
  return true;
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
      return OneOf(value, {"md5", "sha256"});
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
    default:
      return false;
  }
}

}  // namespace

const std::vector<KeywordEntry>& AllKeywords() { return Table(); }

const KeywordEntry* FindKeyword(std::string_view keyword) {
  for (const KeywordEntry& entry : Table()) {
    if (keyword == entry.name) return &entry;
  }
  return nullptr;
}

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
