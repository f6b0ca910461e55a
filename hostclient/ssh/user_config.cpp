// The SSH configuration, read by us rather than by libssh. libssh's reader cannot hold names with
// '_', waits without end on a file that is a FIFO, passes over files it cannot read, and runs
// Match exec commands with our standard error and without a time limit. Here every file is opened
// only when it is a regular file, and Host and Match are judged as OpenSSH's ssh judges them.
#include "hostclient/ssh/user_config.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "hostclient/failure_cause.h"
#include "hostclient/ssh/algorithm_lists.h"
#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/config_keywords.h"
#include "hostclient/ssh/config_words.h"
#include "hostclient/ssh/host_key_settings.h"
#include "hostclient/ssh/match.h"
#include "hostclient/ssh/percent_expand.h"
#include "hostclient/ssh/proxy_settings.h"
#include "hostclient/ssh/system_name.h"

namespace sshclient {
namespace {

// As deep as OpenSSH lets Include go.
const int kMaxIncludeDepth = 16;

// Every way reading can fail, each of which becomes a code in ConfigurationFaultCode alone.
enum class ConfigurationFault {
  kNone,
  kUnusable,       // a file, a line or a Match exec command that cannot be used
  kNoResources,    // memory or processes ran out
  kSystemFailure,  // a call of the system's that should not fail did
  kStopped,        // a stop signal arrived while a Match exec command ran
};

ReturnCode ConfigurationFaultCode(ConfigurationFault fault) {
  switch (fault) {
    case ConfigurationFault::kNone:
      return kOk;
    case ConfigurationFault::kUnusable:
      return kConfigurationError;
    case ConfigurationFault::kNoResources:
      return kOutOfMemory;
    case ConfigurationFault::kSystemFailure:
      break;
    // As a stop anywhere else in set-up: whoever stopped us ended the run, nothing was sent.
    case ConfigurationFault::kStopped:
      break;
  }
  return kGeneralFailure;
}

// A user name that can stand in a shell command as plain text: no control characters, none of
// the shell's quoting, grouping or redirection characters, no leading '-' (nor one after a blank)
// that would read as an option, and no backslash at the end.
bool IsPlainUserName(const std::string& user) {
  if (!user.empty() && user[0] == '-') return false;
  for (size_t i = 0; i < user.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(user[i]);
    char next = i + 1 < user.size() ? user[i + 1] : '\0';
    if (c < 0x20 || c == 0x7f || strchr("'`\";&<>|(){}", c) != nullptr) return false;
    if (IsAsciiSpace(user[i]) && next == '-') return false;
    if (user[i] == '\\' && i + 1 == user.size()) return false;
  }
  return true;
}

// %C of Match exec: the SHA-1 of the local host name, the host, the port and the user, in hex,
// as ssh names a connection.
std::string ConnectionHash(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}

// ssh reads the files once, and a second time when a `Match final` asked for it: the criteria
// "canonical" and "final" hold in that reading alone.
enum class Pass { kFirst, kFinal };

class Reader {
 public:
  Reader(const ConfigurationRequest& request, const Deadline& deadline,
         ConfigurationSources& sources, HostConfiguration* configuration)
      : request_(request), deadline_(deadline), sources_(sources), configuration_(configuration) {
    home_ = request.sshDirectory;
    size_t slash = home_.rfind('/');
    home_ = slash == std::string::npos ? std::string() : home_.substr(0, slash);
    if (home_.empty()) home_ = "/";
    originalHost_ = AsciiLowered(request.host);
  }

  // The user's file and then the system's. The final reading goes over the same files on top of
  // what the first one set, where the first value found still wins, with the host name as the
  // first reading left it: the HostName put in, in lower case unless it is an address. It is
  // the name that Host lines, Match host and the escapes then judge and give, and no HostName
  // can change it any more. Names are never canonicalised here (CanonicalizeHostname is refused
  // where it applies), so the final reading finds them as ssh would have left them; nor can a
  // CanonicalizeHostname of the final reading count, as ssh has settled that before it.
  ConfigurationFault Read(Pass pass) {
    pass_ = pass;
    if (pass == Pass::kFinal) {
      hostName_ = LoweredUnlessAddress(CurrentHost());
      seen_.insert("hostname");
      seen_.insert("canonicalizehostname");
    }
    ConfigurationFault fault =
        ReadTopFile(request_.sshDirectory + "/" + kUserConfigName, /*userFile=*/true);
    if (fault != ConfigurationFault::kNone) return fault;
    return ReadTopFile(request_.systemFile, /*userFile=*/false);
  }

  // Whether the first reading met a `Match final`, wherever it stood: under a block that did
  // not apply, after a criterion that failed, or negated.
  bool WantsFinalPass() const { return wantsFinalPass_; }

  ConfigurationFault Finish() {
    configuration_->host = CurrentHost();
    configuration_->port = CurrentPort();
    const bool finished =
        hostKeySettings_.Finish(request_.sshDirectory, home_, PathTokens(), configuration_) &&
        proxySettings_.Finish(CurrentHost(), CurrentPort(), request_.user, ProxyCommandTokens(),
                              configuration_);
    return finished ? ConfigurationFault::kNone
                    : Refused("for host " + CurrentHost(), 0,
                              "a file or %-token of the host-key or proxy settings cannot be used");
  }

 private:
  int CurrentPort() const {
    if (request_.port != 0) return request_.port;
    return port_ != 0 ? port_ : 22;
  }

  // Owned by root or by us, and writable by no one else: what ssh asks of the files it checks.
  bool IsSafelyOwned(const LocalFileOwner& owner) const {
    return (owner.uid == 0 || owner.uid == sources_.localUser.uid) && (owner.mode & 022) == 0;
  }

  // The host that Match host is judged against: the HostName found so far, or the name given.
  std::string CurrentHost() const { return hostName_.empty() ? request_.host : hostName_; }

  // The name that Host lines judge: the name given, and in the final reading the host found.
  const std::string& HostLineName() const {
    return pass_ == Pass::kFinal ? hostName_ : request_.host;
  }

  ConfigurationFault ReadTopFile(const std::string& path, bool userFile) {
    bool active = true;
    return ReadFile(path, userFile, 0, false, &active);
  }

  ConfigurationFault ReadFile(const std::string& path, bool userFile, int depth, bool neverMatch,
                              bool* active) {
    // Include fans out: a configuration of many files must stay inside set-up's time too.
    if (depth > kMaxIncludeDepth || deadline_.Passed()) {
      return Refused(path, 0, "Include goes deeper than 16 files, or set-up ran out of time");
    }
    std::string text;
    LocalFileOwner owner;
    LocalFileState state = sources_.files->Read(path, &text, &owner);
    if (state == LocalFileState::kMissing) return ConfigurationFault::kNone;
    if (state != LocalFileState::kRead) return Refused(path, 0, "the file cannot be read");
    // ssh checks the user's own file and every included one, but not the system file: whoever
    // else could write it could send the run elsewhere or run commands as this user.
    const bool checked = userFile || depth > 0;
    if (checked && !IsSafelyOwned(owner)) {
      return Refused(path, 0,
                     "bad owner or permissions: writable by others than its owner, or "
                     "owned by another user than root or this one");
    }
    ConfigurationLine line;
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      LineShape shape =
          SplitConfigurationLine(std::string_view(text).substr(start, end - start), &line);
      start = end + 1;
      if (shape == LineShape::kNothing) continue;
      // ssh refuses the whole file for a line it cannot read, wherever it stands.
      if (shape != LineShape::kDirective) {
        return Refused(path, number, "the line cannot be read (a quote not closed, a stray byte)");
      }
      ConfigurationFault fault = ReadDirective(line, userFile, depth, neverMatch, active);
      if (fault == ConfigurationFault::kUnusable) return Refused(path, number, LineFault(line));
      if (fault != ConfigurationFault::kNone) return fault;
    }
    return ConfigurationFault::kNone;
  }

  // What is wrong with a line that ReadDirective refused, as far as the keyword tells.
  static std::string LineFault(const ConfigurationLine& line) {
    const std::string keyword = AsciiLowered(line.keyword);
    if (keyword == "match") {
      return "a Match criterion cannot be read, or a Match exec command could not run or was "
             "still running when set-up's time ran out";
    }
    const KeywordEntry* entry = FindKeyword(keyword);
    if (entry == nullptr) {
      return "keyword " + line.keyword + " is not one ssh knows, and no IgnoreUnknown names it";
    }
    if (entry->use == KeywordUse::kRefusedWhenApplied) {
      return "keyword " + line.keyword +
             " applies to this host with a value karsode refuses, or a value ssh does not take";
    }
    return "the value of " + line.keyword + " is not one ssh takes, or karsode cannot use it";
  }

  // Notes where reading stopped, for the run's log line: the innermost file and line, which an
  // Include that fails because of it does not overwrite. `number` 0 for the file as a whole.
  ConfigurationFault Refused(const std::string& path, int number, const std::string& reason) {
    if (!refusalNoted_) {
      refusalNoted_ = true;
      const std::string where = number > 0 ? path + " line " + std::to_string(number) : path;
      NoteFailureCause(kConfigurationError, ("configuration " + where + ": " + reason).c_str());
    }
    return ConfigurationFault::kUnusable;
  }

  // One line of a file: a Host or Match header, an Include, or a setting. A keyword ssh does not
  // know refuses the file, as it refuses it, unless IgnoreUnknown names it.
  ConfigurationFault ReadDirective(const ConfigurationLine& line, bool userFile, int depth,
                                   bool neverMatch, bool* active) {
    const std::string keyword = AsciiLowered(line.keyword);
    const std::vector<std::string>& arguments = line.arguments;
    const KeywordEntry* entry = FindKeyword(keyword);
    if (entry == nullptr) {
      return ignoredUnknown_.has_value() &&
                     MatchPatternList(keyword, *ignoredUnknown_, PatternCase::kIgnored)
                 ? ConfigurationFault::kNone
                 : ConfigurationFault::kUnusable;
    }
    if (keyword == "host") return ReadHost(arguments, neverMatch, active);
    if (keyword == "match") {
      bool matched = false;
      ConfigurationFault fault = ReadMatch(line.rest, neverMatch, &matched);
      *active = !neverMatch && matched;
      return fault;
    }
    if (keyword == "include") return ReadIncludes(arguments, userFile, depth, neverMatch, active);
    if (ProxySettings::Covers(keyword)) return ReadProxySetting(keyword, line, *active);
    if (entry->arguments != KeywordArguments::kReader) {
      return ReadOtherSetting(*entry, keyword, arguments, *active);
    }
    return ReadSetting(keyword, arguments, *active);
  }

  ConfigurationFault ReadIncludes(const std::vector<std::string>& arguments, bool userFile,
                                  int depth, bool neverMatch, bool* active) {
    if (arguments.empty()) return ConfigurationFault::kUnusable;
    for (const std::string& argument : arguments) {
      if (argument.empty()) return ConfigurationFault::kUnusable;
      ConfigurationFault fault =
          ReadInclude(argument, userFile, depth, neverMatch || !*active, active);
      if (fault != ConfigurationFault::kNone) return fault;
    }
    return ConfigurationFault::kNone;
  }

  // A keyword the client ignores or refuses: its arguments are checked as ssh checks them, and
  // one the client does not follow may not apply, or the run would go elsewhere, or trust
  // otherwise, than ssh's.
  ConfigurationFault ReadOtherSetting(const KeywordEntry& entry, const std::string& keyword,
                                      const std::vector<std::string>& arguments, bool active) {
    if (!TakesArguments(entry, arguments)) return ConfigurationFault::kUnusable;
    const bool counts = active && seen_.count(keyword) == 0;
    if (entry.use == KeywordUse::kHonoured) {
      NetworkSetting taken =
          counts ? TakeNetworkSetting(keyword, arguments) : NetworkSetting::kTaken;
      if (taken == NetworkSetting::kRefused) return ConfigurationFault::kUnusable;
      // ssh lets a later value stand in for "none", as it reads "none" as unset.
      if (active && taken == NetworkSetting::kTaken) seen_.insert(keyword);
      return ConfigurationFault::kNone;
    }
    if (entry.use == KeywordUse::kRefusedWhenApplied && counts && !IsHarmless(entry, arguments)) {
      return ConfigurationFault::kUnusable;
    }
    if (active) seen_.insert(keyword);
    return ConfigurationFault::kNone;
  }

  enum class NetworkSetting { kTaken, kUnset, kRefused };

  // A network setting whose arguments ssh takes, where it counts. kUnset for a time of "none",
  // which ssh reads as no value: a later line may still give one. kRefused for a value that ssh
  // takes in the file but refuses to run with.
  NetworkSetting TakeNetworkSetting(const std::string& keyword,
                                    const std::vector<std::string>& arguments) {
    const std::string& value = arguments[0];
    if (keyword == "ipqos") {
      // One value stands for both.
      configuration_->ipQosInteractive = QosValue(value);
      configuration_->ipQosBulk = QosValue(arguments.back());
      return NetworkSetting::kTaken;
    }
    if (keyword == "checkhostip") {
      const std::string flag = AsciiLowered(value);
      configuration_->checkHostIp = flag == "yes" || flag == "true";
      return NetworkSetting::kTaken;
    }
    if (keyword == "addressfamily") {
      const std::string family = AsciiLowered(value);
      configuration_->addressFamily = family == "inet"    ? HostConfiguration::AddressFamily::kInet
                                      : family == "inet6" ? HostConfiguration::AddressFamily::kInet6
                                                          : HostConfiguration::AddressFamily::kAny;
    } else if (keyword == "bindaddress") {
      configuration_->bindAddress = value;
    } else if (keyword == "bindinterface") {
      configuration_->bindInterface = value;
    } else if (keyword == "connecttimeout") {
      if (value == "none") return NetworkSetting::kUnset;
      ParseTime(value, &configuration_->connectTimeoutSeconds);
    } else if (keyword == "connectionattempts") {
      configuration_->connectionAttempts = static_cast<int>(strtol(value.c_str(), nullptr, 10));
      // ssh reads 0 but will not connect with it.
      if (configuration_->connectionAttempts == 0) return NetworkSetting::kRefused;
    } else if (keyword == "serveraliveinterval") {
      if (value == "none") return NetworkSetting::kUnset;
      ParseTime(value, &configuration_->serverAliveIntervalSeconds);
    } else if (keyword == "serveralivecountmax") {
      configuration_->serverAliveCountMax = static_cast<int>(strtol(value.c_str(), nullptr, 10));
    }
    return NetworkSetting::kTaken;
  }

  // Host: the block applies when a pattern matches the name and no negated one does. As in ssh,
  // the patterns match the name as given (in the final reading, the host found), letter case and
  // all (Match host and originalhost do not mind case); an empty pattern is refused up to the
  // point where ssh stops looking.
  ConfigurationFault ReadHost(const std::vector<std::string>& patterns, bool neverMatch,
                              bool* active) {
    *active = false;
    for (const std::string& pattern : patterns) {
      if (pattern.empty()) return ConfigurationFault::kUnusable;
      if (neverMatch) break;
      bool negated = pattern[0] == '!';
      if (MatchWildcard(HostLineName(), negated ? pattern.substr(1) : pattern)) {
        *active = !negated;
        if (negated) break;
      }
    }
    return ConfigurationFault::kNone;
  }

  // Values are checked wherever they stand, as ssh checks them; they count only where active,
  // and the first value found for a keyword wins.
  ConfigurationFault ReadSetting(const std::string& keyword,
                                 const std::vector<std::string>& arguments, bool active) {
    if (HostKeySettings::Covers(keyword)) return ReadHostKeySetting(keyword, arguments, active);
    const bool counts = active && seen_.count(keyword) == 0;
    // Every other setting the reader takes has exactly one argument.
    if (arguments.size() != 1 || arguments[0].empty()) return ConfigurationFault::kUnusable;
    const std::string& value = arguments[0];
    bool taken = false;
    if (keyword == "hostname") {
      taken = ReadHostName(value, counts);
    } else if (keyword == "port") {
      taken = ReadPort(value, counts);
    } else if (std::string* list = AlgorithmList(keyword)) {
      taken = ReadAlgorithms(AlgorithmKindOf(keyword), value, counts, list);
    } else if (keyword == "compression") {
      taken = ReadCompression(value, counts);
    } else if (keyword == "ignoreunknown") {
      if (counts) ignoredUnknown_ = value;
      taken = true;
    }
    if (!taken) return ConfigurationFault::kUnusable;
    if (active) seen_.insert(keyword);
    return ConfigurationFault::kNone;
  }

  // The settings that choose how the host's key is judged (host_key_settings.h). Each is checked
  // wherever it stands, and the first line that applies wins, as for any other setting.
  ConfigurationFault ReadHostKeySetting(const std::string& keyword,
                                        const std::vector<std::string>& arguments, bool active) {
    const bool counts = active && seen_.count(keyword) == 0;
    if (!hostKeySettings_.Read(keyword, arguments, counts)) return ConfigurationFault::kUnusable;
    if (active) seen_.insert(keyword);
    return ConfigurationFault::kNone;
  }

  // The escapes ssh offers in UserKnownHostsFile, with the values it has once every file is read.
  // A name that comes from our caller or from the host's settings (%h, %n, %k, %r) may not hold a
  // '/' or be "." or "..": it would lead the path into another directory.
  std::vector<PercentToken> PathTokens() const {
    const std::string& localHost = sources_.localHostName;
    const std::string port = std::to_string(CurrentPort());
    const std::string host = LoweredUnlessAddress(CurrentHost());
    const std::string alias = hostKeySettings_.alias().has_value()
                                  ? AsciiLowered(*hostKeySettings_.alias())
                                  : request_.host;
    auto plain = [](const std::string& name) {
      return name.find('/') == std::string::npos && name != "." && name != "..";
    };
    return {
        {'C', ConnectionHash(localHost + host + port + request_.user)},
        {'d', sources_.localUser.home.empty() ? home_ : sources_.localUser.home},
        {'h', host, plain(host)},
        {'i', std::to_string(sources_.localUser.uid)},
        {'k', alias, plain(alias)},
        {'L', localHost.substr(0, localHost.find('.'))},
        {'l', localHost},
        {'n', request_.host, plain(request_.host)},
        {'p', port},
        {'r', request_.user, plain(request_.user)},
        {'u', sources_.localUser.name},
    };
  }

  // ssh lowers the case of a host name, not of an address.
  static std::string LoweredUnlessAddress(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), address) == 1 ||
        inet_pton(AF_INET6, host.c_str(), address) == 1) {
      return host;
    }
    return AsciiLowered(host);
  }

  // Only the value that counts is expanded and checked, as ssh expands only the one it uses.
  bool ReadHostName(const std::string& value, bool counts) {
    if (!counts) return true;
    return ExpandHostName(value, &hostName_);
  }

  bool ReadPort(const std::string& value, bool counts) {
    int port = 0;
    if (!ParsePort(value, &port)) return false;
    if (counts) port_ = port;
    return true;
  }

  // A list counts as ssh makes it: built on ssh's default for a "+", "-" or "^" value, and
  // refused where nothing is left of it.
  bool ReadAlgorithms(AlgorithmKind kind, const std::string& value, bool counts,
                      std::string* list) {
    if (!IsAlgorithmList(kind, value)) return false;
    if (!counts) return true;
    if (!AssembleAlgorithms(kind, value, list)) return false;
    if (kind == AlgorithmKind::kKeyType) {
      const bool modifier = value[0] == '+' || value[0] == '-' || value[0] == '^';
      configuration_->hostKeyModifier = modifier ? value[0] : '\0';
    }
    return true;
  }

  bool ReadCompression(const std::string& value, bool counts) {
    const std::string lowered = AsciiLowered(value);
    if (lowered != "yes" && lowered != "no") return false;
    if (counts) configuration_->compression = lowered == "yes";
    return true;
  }

  static AlgorithmKind AlgorithmKindOf(const std::string& keyword) {
    if (keyword == "ciphers") return AlgorithmKind::kCipher;
    if (keyword == "macs") return AlgorithmKind::kMac;
    if (keyword == "kexalgorithms") return AlgorithmKind::kKeyExchange;
    return AlgorithmKind::kKeyType;
  }

  // Where the value of an algorithm keyword goes; null for any other keyword.
  std::string* AlgorithmList(const std::string& keyword) const {
    if (keyword == "ciphers") return &configuration_->ciphers;
    if (keyword == "macs") return &configuration_->macs;
    if (keyword == "kexalgorithms") return &configuration_->keyExchange;
    if (keyword == "hostkeyalgorithms") return &configuration_->hostKeyAlgorithms;
    return nullptr;
  }

  // HostName takes %h (the name given) and %%. The result goes to the resolver and into
  // known_hosts lookups: printable, no blanks, not an option.
  bool ExpandHostName(const std::string& value, std::string* expanded) const {
    if (!ExpandPercentTokens(value, {{'h', request_.host}}, expanded)) return false;
    if (expanded->empty() || expanded->size() > kMaxSystemNameLength || (*expanded)[0] == '-') {
      return false;
    }
    return std::all_of(expanded->begin(), expanded->end(), [](char c) {
      return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f;
    });
  }

  // The escapes ssh offers in Match exec, as far as they have a meaning here.
  bool ExpandCommand(const std::string& value, std::string* expanded) const {
    const std::string& localHost = sources_.localHostName;
    const std::string port = std::to_string(CurrentPort());
    const std::vector<PercentToken> tokens = {
        {'C', ConnectionHash(localHost + CurrentHost() + port + request_.user)},
        // ssh's %d is the passwd entry's home, whatever HOME says.
        {'d', sources_.localUser.home.empty() ? home_ : sources_.localUser.home},
        {'h', CurrentHost()},
        // The host-key alias found so far, or the host, as ssh has it at this point.
        {'k', hostKeySettings_.alias().value_or(CurrentHost())},
        {'i', std::to_string(sources_.localUser.uid)},
        {'L', localHost.substr(0, localHost.find('.'))},
        {'l', localHost},
        {'n', request_.host},
        {'p', port},
        // The user name comes from our caller, not from the configuration: one that the shell
        // would read as more than a word of text is refused, as newer ssh refuses it.
        {'r', request_.user, IsPlainUserName(request_.user)},
        {'u', sources_.localUser.name},
    };
    return ExpandPercentTokens(value, tokens, expanded);
  }

  // Match: every criterion must hold. "canonical" and "final" take no argument and hold in the
  // final reading only; "final" asks for that reading wherever it stands, as in ssh.
  ConfigurationFault ReadMatch(const std::string& criteria, bool neverMatch, bool* matched) {
    MatchWords words(criteria);
    bool result = true;
    int attributes = 0;
    for (;;) {
      std::string attribute = AsciiLowered(words.Next());
      // The end of the line, or a comment.
      if (attribute.empty() || attribute[0] == '#') break;
      bool negate = attribute[0] == '!';
      if (negate) attribute.erase(0, 1);
      if (attribute == "all") {
        if (!AllStandsWhereSshTakesIt(&words, attributes)) return ConfigurationFault::kUnusable;
        if (negate) result = false;
        attributes = 1;
        break;
      }
      ++attributes;
      if (attribute == "canonical" || attribute == "final") {
        if (HoldsInThisReading(attribute) == negate) result = false;
        continue;
      }
      ConfigurationFault fault = ReadCriterion(&words, attribute, negate, neverMatch, &result);
      if (fault != ConfigurationFault::kNone) return fault;
    }
    if (attributes == 0) return ConfigurationFault::kUnusable;
    *matched = result;
    return ConfigurationFault::kNone;
  }

  // "canonical" or "final", which take no argument: either holds in the final reading alone, and
  // "final" asks for that reading.
  bool HoldsInThisReading(const std::string& attribute) {
    if (attribute == "final") wantsFinalPass_ = true;
    return pass_ == Pass::kFinal;
  }

  // A criterion with its argument; `*result` becomes false when it does not hold.
  ConfigurationFault ReadCriterion(MatchWords* words, const std::string& attribute, bool negate,
                                   bool neverMatch, bool* result) {
    const std::string value = words->Next();
    if (value.empty() || value[0] == '#') return ConfigurationFault::kUnusable;
    std::optional<bool> holds;
    // As ssh does: no command runs once the line cannot match any more.
    ConfigurationFault fault = JudgeCriterion(attribute, value, *result && !neverMatch, &holds);
    if (holds.has_value() && *holds == negate) *result = false;
    return fault;
  }

  // "all" as ssh takes it: last on the line, after at most one other criterion.
  static bool AllStandsWhereSshTakesIt(MatchWords* words, int attributesBefore) {
    std::string after = words->Next();
    return attributesBefore <= 1 && (after.empty() || after[0] == '#');
  }

  // Whether one criterion holds for `value`; left unset for a Match exec command that may not run
  // (`mayRun` false), which then does not count.
  ConfigurationFault JudgeCriterion(const std::string& attribute, const std::string& value,
                                    bool mayRun, std::optional<bool>* holds) {
    if (attribute == "host") {
      *holds = MatchPatternList(CurrentHost(), value, PatternCase::kIgnored);
    } else if (attribute == "originalhost") {
      *holds = MatchPatternList(originalHost_, value, PatternCase::kIgnored);
    } else if (attribute == "user") {
      *holds = MatchPatternList(request_.user, value, PatternCase::kExact);
    } else if (attribute == "localuser") {
      *holds = MatchPatternList(sources_.localUser.name, value, PatternCase::kExact);
    } else if (attribute == "exec") {
      std::string command;
      if (!ExpandCommand(value, &command)) return ConfigurationFault::kUnusable;
      if (!mayRun) return ConfigurationFault::kNone;
      bool succeeded = false;
      ConfigurationFault fault = RunCommand(command, &succeeded);
      if (fault != ConfigurationFault::kNone) return fault;
      *holds = succeeded;
    } else {
      return ConfigurationFault::kUnusable;
    }
    return ConfigurationFault::kNone;
  }

  ConfigurationFault RunCommand(const std::string& command, bool* succeeded) {
    switch (sources_.commands->Run(command, deadline_)) {
      case CommandOutcome::kExitedZero:
        *succeeded = true;
        return ConfigurationFault::kNone;
      case CommandOutcome::kExitedNonZero:
        *succeeded = false;
        return ConfigurationFault::kNone;
      // ssh gives up on a command that was ended by a signal, rather than read it as "no
      // match"; one that outlives set-up's time has the same fate.
      case CommandOutcome::kEndedBySignal:
      case CommandOutcome::kTimedOut:
        return ConfigurationFault::kUnusable;
      case CommandOutcome::kNoResources:
        return ConfigurationFault::kNoResources;
      case CommandOutcome::kStopped:
        return ConfigurationFault::kStopped;
      case CommandOutcome::kSystemFailure:
        break;
    }
    return ConfigurationFault::kSystemFailure;
  }

  ConfigurationFault ReadInclude(const std::string& argument, bool userFile, int depth,
                                 bool neverMatch, bool* active) {
    std::string pattern;
    bool expandTilde = false;
    if (argument[0] == '~') {
      // ssh allows ~ in the user's files only.
      if (!userFile) return ConfigurationFault::kUnusable;
      if (argument.size() == 1 || argument[1] == '/') {
        pattern = home_ + argument.substr(1);
      } else {
        pattern = argument;
        expandTilde = true;
      }
    } else if (argument[0] != '/') {
      pattern =
          (userFile ? request_.sshDirectory : std::string(kSystemSshDirectory)) + "/" + argument;
    } else {
      pattern = argument;
    }
    std::vector<std::string> paths;
    switch (sources_.files->Glob(pattern, expandTilde, &paths)) {
      case GlobState::kFound:
        break;
      case GlobState::kNoMatch:
        return ConfigurationFault::kNone;
      case GlobState::kNoMemory:
        return ConfigurationFault::kNoResources;
      case GlobState::kUnusable:
        return ConfigurationFault::kUnusable;
    }
    const bool outer = *active;
    for (const std::string& path : paths) {
      ConfigurationFault fault = ReadFile(path, userFile, depth + 1, neverMatch, active);
      // Host and Match lines of an included file end with it.
      *active = outer;
      if (fault != ConfigurationFault::kNone) return fault;
    }
    return ConfigurationFault::kNone;
  }

  // The settings that put a proxy in place of our own connect (proxy_settings.h).
  ConfigurationFault ReadProxySetting(const std::string& keyword, const ConfigurationLine& line,
                                      bool active) {
    return proxySettings_.Read(keyword, line.arguments, line.rest, active)
               ? ConfigurationFault::kNone
               : ConfigurationFault::kUnusable;
  }

  // The escapes ssh offers in ProxyCommand. What comes from our caller (the name, the user) may
  // stand in the shell command only as a plain word.
  std::vector<PercentToken> ProxyCommandTokens() const {
    const std::string host = AsciiLowered(CurrentHost());
    const std::string alias = hostKeySettings_.alias().has_value()
                                  ? AsciiLowered(*hostKeySettings_.alias())
                                  : request_.host;
    return {
        {'h', host, IsPlainHostWord(host)},
        {'k', alias, IsPlainHostWord(alias)},
        {'n', request_.host, IsPlainHostWord(request_.host)},
        {'p', std::to_string(CurrentPort())},
        {'r', request_.user, IsPlainUserName(request_.user)},
    };
  }

  const ConfigurationRequest& request_;
  const Deadline& deadline_;
  ConfigurationSources& sources_;
  HostConfiguration* configuration_;
  std::string home_;
  std::string originalHost_;
  Pass pass_ = Pass::kFirst;
  bool wantsFinalPass_ = false;
  std::string hostName_;
  int port_ = 0;
  std::set<std::string> seen_;
  bool refusalNoted_ = false;
  // The first IgnoreUnknown that applies: patterns of unknown keywords to pass over.
  std::optional<std::string> ignoredUnknown_;
  // Host-key settings as the first line that applies gives them, put in at the end.
  HostKeySettings hostKeySettings_;
  ProxySettings proxySettings_;
};

}  // namespace

ReturnCode ReadHostConfiguration(const ConfigurationRequest& request, const Deadline& deadline,
                                 ConfigurationSources& sources, HostConfiguration* configuration) {
  *configuration = HostConfiguration();
  Reader reader(request, deadline, sources, configuration);
  ConfigurationFault fault = reader.Read(Pass::kFirst);
  if (fault == ConfigurationFault::kNone && reader.WantsFinalPass()) {
    fault = reader.Read(Pass::kFinal);
  }
  if (fault == ConfigurationFault::kNone) fault = reader.Finish();
  return ConfigurationFaultCode(fault);
}

}  // namespace sshclient
