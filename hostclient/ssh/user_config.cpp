// The SSH configuration, read by us rather than by libssh. libssh's reader cannot hold names with
// '_', waits without end on a file that is a FIFO, passes over files it cannot read, and runs
// Match exec commands with our standard error and without a time limit. Here every file is opened
// only when it is a regular file, and Host and Match are judged as OpenSSH's ssh judges them.
#include "hostclient/ssh/user_config.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "hostclient/ssh/algorithm_lists.h"
#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/config_faults.h"
#include "hostclient/ssh/config_include.h"
#include "hostclient/ssh/config_keywords.h"
#include "hostclient/ssh/config_values.h"
#include "hostclient/ssh/config_words.h"
#include "hostclient/ssh/file_owner.h"
#include "hostclient/ssh/host_key_settings.h"
#include "hostclient/ssh/ignored_expansions.h"
#include "hostclient/ssh/match.h"
#include "hostclient/ssh/match_criteria.h"
#include "hostclient/ssh/network_settings.h"
#include "hostclient/ssh/percent_expand.h"
#include "hostclient/ssh/proxy_settings.h"
#include "hostclient/ssh/system_name.h"

namespace sshclient {
namespace {

// As deep as OpenSSH lets Include go.
const int kMaxIncludeDepth = 16;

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
      seen_.insert(FindKeyword(KeywordSetting::kHostName));
      seen_.insert(FindKeyword(KeywordSetting::kCanonicalizeHostname));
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
    if (finished) return ConfigurationFault::kNone;
    return why_.Note("for host " + CurrentHost(), 0,
                     "a file or %-token of the host-key or proxy settings cannot be used");
  }

 private:
  int CurrentPort() const {
    if (request_.port != 0) return request_.port;
    return port_ != 0 ? port_ : 22;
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
      return why_.Note(path, 0, "Include goes deeper than 16 files, or set-up ran out of time");
    }
    std::string text;
    LocalFileOwner owner;
    LocalFileState state = sources_.files->Read(path, &text, &owner);
    if (state == LocalFileState::kMissing) return ConfigurationFault::kNone;
    if (state == LocalFileState::kNoDescriptors) return ConfigurationFault::kNoResources;
    if (state != LocalFileState::kRead) return why_.Note(path, 0, "the file cannot be read");
    // ssh checks the user's own file and every included one, but not the system file: whoever
    // else could write it could send the run elsewhere or run commands as this user. Root or the
    // user must own it, and no one else may write it (file_owner.h).
    const bool checked = userFile || depth > 0;
    if (checked && !IsSafelyOwned(owner, sources_.localUser.uid, sources_.accounts)) {
      return why_.Note(path, 0,
                       "bad owner or permissions: writable by others than its owner and its "
                       "private group, or owned by another user than root or this one");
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
        return why_.Note(path, number, "unreadable line (a quote not closed, a stray byte)");
      }
      ConfigurationFault fault = ReadDirective(line, userFile, depth, neverMatch, active);
      if (fault == ConfigurationFault::kUnusable) return why_.Note(path, number, LineFault(line));
      if (fault != ConfigurationFault::kNone) return fault;
    }
    return ConfigurationFault::kNone;
  }

  // One line of a file: a Host or Match header, an Include, or a setting. A keyword ssh does not
  // know refuses the file, as it refuses it, unless IgnoreUnknown names it. Its arguments are
  // checked as ssh checks them wherever the line stands; then the keyword's row says which
  // reader takes it. A setting counts only where it applies, and the first value found wins.
  ConfigurationFault ReadDirective(const ConfigurationLine& line, bool userFile, int depth,
                                   bool neverMatch, bool* active) {
    const std::string keyword = AsciiLowered(line.keyword);
    const KeywordEntry* entry = FindKeyword(keyword);
    if (entry == nullptr) {
      return ignoredUnknown_.has_value() &&
                     MatchPatternList(keyword, *ignoredUnknown_, PatternCase::kIgnored)
                 ? ConfigurationFault::kNone
                 : ConfigurationFault::kUnusable;
    }
    const std::vector<std::string>& arguments = line.arguments;
    if (!TakesArguments(entry->arguments, arguments)) return ConfigurationFault::kUnusable;
    const bool counts = *active && seen_.count(entry) == 0;
    bool taken = true;
    switch (entry->reader) {
      case KeywordReader::kFile:
        return ReadStructure(*entry, line, userFile, depth, neverMatch, active);
      case KeywordReader::kDestination:
      case KeywordReader::kAlgorithms:
        taken = ReadValue(entry->setting, arguments[0], counts);
        break;
      case KeywordReader::kHostKeys:
        taken = hostKeySettings_.Read(entry->setting, arguments, counts);
        break;
      // ProxyCommand and ProxyJump decide between them which applies first.
      case KeywordReader::kProxy:
        return proxySettings_.Read(entry->setting, arguments, line.rest, *active)
                   ? ConfigurationFault::kNone
                   : ConfigurationFault::kUnusable;
      case KeywordReader::kNetwork:
        return ReadNetworkSetting(*entry, arguments, *active, counts);
      case KeywordReader::kNone:
        // A value ssh cannot expand ends its run though the client ignores it; one the client does
        // not follow may not apply, or the run would go elsewhere, or trust otherwise, than ssh's.
        taken = ignoredExpansions_.Take(entry->setting, arguments, line.rest, *active) &&
                (entry->use != KeywordUse::kRefusedWhenApplied || !counts ||
                 IsHarmless(*entry, arguments));
        break;
    }
    if (!taken) return ConfigurationFault::kUnusable;
    if (*active) seen_.insert(entry);
    return ConfigurationFault::kNone;
  }

  // Host, Match, Include and IgnoreUnknown: the lines that shape how the rest is read.
  ConfigurationFault ReadStructure(const KeywordEntry& entry, const ConfigurationLine& line,
                                   bool userFile, int depth, bool neverMatch, bool* active) {
    switch (entry.setting) {
      case KeywordSetting::kHost:
        return ReadHost(line.arguments, neverMatch, active);
      case KeywordSetting::kMatch: {
        bool matched = false;
        ConfigurationFault fault = ReadMatch(line.rest, &matched);
        *active = !neverMatch && matched;
        return fault;
      }
      case KeywordSetting::kInclude:
        return ReadIncludes(line.arguments, userFile, depth, neverMatch, active);
      default:
        break;
    }
    // IgnoreUnknown: the first that applies.
    if (*active && seen_.count(&entry) == 0) ignoredUnknown_ = line.arguments[0];
    if (*active) seen_.insert(&entry);
    return ConfigurationFault::kNone;
  }

  ConfigurationFault ReadIncludes(const std::vector<std::string>& arguments, bool userFile,
                                  int depth, bool neverMatch, bool* active) {
    for (const std::string& argument : arguments) {
      ConfigurationFault fault =
          ReadInclude(argument, userFile, depth, neverMatch || !*active, active);
      if (fault != ConfigurationFault::kNone) return fault;
    }
    return ConfigurationFault::kNone;
  }

  ConfigurationFault ReadNetworkSetting(const KeywordEntry& entry,
                                        const std::vector<std::string>& arguments, bool active,
                                        bool counts) {
    NetworkValue value = counts ? TakeNetworkSetting(entry.setting, arguments, configuration_)
                                : NetworkValue::kTaken;
    if (value == NetworkValue::kRefused) return ConfigurationFault::kUnusable;
    // ssh lets a later value stand in for "none", as it reads "none" as unset.
    if (active && value == NetworkValue::kTaken) seen_.insert(&entry);
    return ConfigurationFault::kNone;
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

  // The destination and the algorithms, whose arguments are already found good; a value is
  // taken where it `counts`.
  bool ReadValue(KeywordSetting setting, const std::string& value, bool counts) {
    switch (setting) {
      case KeywordSetting::kHostName:
        return ReadHostName(value, counts);
      case KeywordSetting::kPort:
        return ReadPort(value, counts);
      case KeywordSetting::kCiphers:
        return ReadAlgorithms(AlgorithmKind::kCipher, value, counts, &configuration_->ciphers);
      case KeywordSetting::kMacs:
        return ReadAlgorithms(AlgorithmKind::kMac, value, counts, &configuration_->macs);
      case KeywordSetting::kKexAlgorithms:
        return ReadAlgorithms(AlgorithmKind::kKeyExchange, value, counts,
                              &configuration_->keyExchange);
      case KeywordSetting::kHostKeyAlgorithms:
        return ReadAlgorithms(AlgorithmKind::kKeyType, value, counts,
                              &configuration_->hostKeyAlgorithms);
      case KeywordSetting::kCompression:
        if (counts) configuration_->compression = AsciiLowered(value) == "yes";
        return true;
      default:
        return false;
    }
  }

  // What the escapes of the commands and files stand for, with `host` and `alias` as the place
  // that offers them has them.
  ConnectionFacts Facts(const std::string& host, const std::string& alias) const {
    ConnectionFacts facts;
    facts.localHost = sources_.localHostName;
    facts.host = host;
    facts.givenHost = request_.host;
    facts.port = CurrentPort();
    facts.user = request_.user;
    facts.alias = alias;
    // ssh's %d is the passwd entry's home, whatever HOME says.
    facts.home = sources_.localUser.home.empty() ? home_ : sources_.localUser.home;
    facts.uid = sources_.localUser.uid;
    facts.localUser = sources_.localUser.name;
    return facts;
  }

  // The alias in lower case, or the name given, as ssh has %k once every file is read.
  std::string FinalAlias() const {
    return hostKeySettings_.alias().has_value() ? AsciiLowered(*hostKeySettings_.alias())
                                                : request_.host;
  }

  // The escapes ssh offers in UserKnownHostsFile, with the values it has once every file is read.
  std::vector<PercentToken> PathTokens() const {
    return ConnectionTokens(Facts(LoweredUnlessAddress(CurrentHost()), FinalAlias()),
                            "CdhikLlnpru");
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
    if (!counts) return true;
    if (!AssembleAlgorithms(kind, value, list)) return false;
    if (kind == AlgorithmKind::kKeyType) {
      const bool modifier = value[0] == '+' || value[0] == '-' || value[0] == '^';
      configuration_->hostKeyModifier = modifier ? value[0] : '\0';
    }
    return true;
  }

  // HostName takes %h (the name given) and %%. The result goes to the resolver and into
  // known_hosts lookups: printable, no blanks, not an option.
  bool ExpandHostName(const std::string& value, std::string* expanded) const {
    const std::vector<PercentToken> tokens = ConnectionTokens(Facts(request_.host, ""), "h");
    if (!ExpandPercentTokens(value, tokens, TokenContext::kText, expanded)) return false;
    if (expanded->empty() || expanded->size() > kMaxSystemNameLength || (*expanded)[0] == '-') {
      return false;
    }
    return std::all_of(expanded->begin(), expanded->end(), [](char c) {
      return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f;
    });
  }

  // The escapes ssh offers in Match exec, as far as they have a meaning here, with the host and
  // the alias as ssh has them at this point.
  bool ExpandCommand(const std::string& value, std::string* expanded) const {
    const std::vector<PercentToken> tokens = ConnectionTokens(
        Facts(CurrentHost(), hostKeySettings_.alias().value_or(CurrentHost())), "CdhkiLlnpru");
    return ExpandPercentTokens(value, tokens, TokenContext::kShellCommand, expanded);
  }

  // Match, judged against the host, users and reading as they stand at this line.
  ConfigurationFault ReadMatch(const std::string& criteria, bool* matched) {
    MatchContext context;
    context.host = CurrentHost();
    context.originalHost = originalHost_;
    context.user = request_.user;
    context.localUser = sources_.localUser.name;
    context.finalReading = pass_ == Pass::kFinal;
    context.expandCommand = [this](const std::string& value, std::string* expanded) {
      return ExpandCommand(value, expanded);
    };
    context.commands = sources_.commands;
    context.deadline = &deadline_;
    bool wantsFinal = false;
    ConfigurationFault fault = JudgeMatch(criteria, context, matched, &wantsFinal);
    if (wantsFinal) wantsFinalPass_ = true;
    return fault;
  }

  ConfigurationFault ReadInclude(const std::string& argument, bool userFile, int depth,
                                 bool neverMatch, bool* active) {
    IncludePattern include;
    if (!ResolveInclude(argument, userFile, home_, request_.sshDirectory, &include)) {
      return ConfigurationFault::kUnusable;
    }
    std::vector<std::string> paths;
    switch (sources_.files->Glob(include.pattern, include.expandTilde, &paths)) {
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

  // The escapes ssh offers in ProxyCommand.
  std::vector<PercentToken> ProxyCommandTokens() const {
    return ConnectionTokens(Facts(AsciiLowered(CurrentHost()), FinalAlias()), "hknpr");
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
  // The keywords whose first value, where they applied, has been found.
  std::set<const KeywordEntry*> seen_;
  RefusalNote why_;  // where reading stopped, for the log line
  // The first IgnoreUnknown that applies: patterns of unknown keywords to pass over.
  std::optional<std::string> ignoredUnknown_;
  // Host-key settings as the first line that applies gives them, put in at the end.
  HostKeySettings hostKeySettings_;
  ProxySettings proxySettings_;
  IgnoredExpansions ignoredExpansions_;
};

}  // namespace

ConfigurationFault ReadHostConfiguration(const ConfigurationRequest& request,
                                         const Deadline& deadline, ConfigurationSources& sources,
                                         HostConfiguration* configuration) {
  *configuration = HostConfiguration();
  Reader reader(request, deadline, sources, configuration);
  ConfigurationFault fault = reader.Read(Pass::kFirst);
  const HostConfiguration::AddressFamily firstFamily = configuration->addressFamily;
  if (fault == ConfigurationFault::kNone && reader.WantsFinalPass()) {
    fault = reader.Read(Pass::kFinal);
  }
  if (fault == ConfigurationFault::kNone) fault = reader.Finish();
  SettleLookupFamily(firstFamily, configuration);
  return fault;
}

}  // namespace sshclient
