// Every keyword of OpenSSH's client configuration (as of 9.2, with Debian's GSSAPI additions), and
// what this client does with each: honour it, ignore it because it cannot change where or how the
// client connects or what it trusts, or refuse the run when it applies because it would and the
// client does not do what it asks.
#ifndef KARSODE_HOSTCLIENT_SSH_CONFIG_KEYWORDS_H
#define KARSODE_HOSTCLIENT_SSH_CONFIG_KEYWORDS_H

#include <string>
#include <string_view>
#include <vector>

namespace sshclient {

enum class KeywordUse {
  kHonoured,
  kIgnored,
  kRefusedWhenApplied,  // refused where it applies with a value other than `harmless`
};

// The arguments ssh takes for a keyword; anything else makes it refuse the whole file.
enum class KeywordArguments {
  kReader,      // read by the configuration reader itself (Host, Port, the algorithm lists...)
  kAnything,    // whatever follows (the keywords ssh itself passes over)
  kOne,         // one non-empty argument
  kOneOrMore,   // one or more arguments
  kRestOfLine,  // a command: the rest of the line, whatever it holds
  kFlag,        // yes, no, true or false
  kYesNoAsk,    // a flag or ask
  kYesNoAskConfirm,
  kStrictHostKey,  // a flag, ask, off or accept-new
  kAddressFamily,  // inet, inet6 or any
  kControlMaster,  // a flag, auto, ask or autoask
  kTunnel,         // a flag, ethernet or point-to-point
  kRequestTty,     // a flag, force or auto
  kSessionType,    // none, subsystem or default
  kCanonicalize,   // a flag or always
  kPubkeyAuth,     // a flag, unbound or host-bound
  kFingerprint,    // md5 or sha256
  kInteger,        // 0 to 2^31-1
  kTime,           // none, or a time such as 90, 1m30s, 2h
  kFlagOrTime,     // a flag, or a time (ControlPersist)
  kAgentChoice,    // a yes/no/ask/confirm flag, or a time (AddKeysToAgent)
  kLogLevel,
  kFacility,
  kKeyTypes,        // a list of key or signature types, as HostKeyAlgorithms takes it
  kGssKex,          // a list of GSSAPI key-exchange names
  kLocalForward,    // a listening address and a target
  kRemoteForward,   // a listening address, and a target unless it is a proxy
  kDynamicForward,  // a listening address
  kIpQos,           // one or two DSCP names or numbers
  kRekeyLimit,      // an amount of data (or default, none), and optionally a time
  kEscapeChar,      // one character, ^ and a letter, or none
  kTunnelDevice,    // local[:remote], each a number or any
  kMask,            // an octal file mode mask
  kDomains,         // domain names, or none alone
  kCnameRules,      // source:target domain lists, or none alone
  kEnvironment,     // NAME=value settings
  kRemoteOpen,      // host:port patterns, or any or none alone
};

// The algorithm lists, each with the names OpenSSH's ssh knows.
enum class AlgorithmKind { kCipher, kMac, kKeyExchange, kKeyType };

// Whether ssh takes `list` for a list of that kind: a list that starts with '-' is taken as it is;
// otherwise every name (after a leading '+' or '^') must be one ssh knows, where key types may also
// be `*`/`?` patterns that match at least one.
bool IsAlgorithmList(AlgorithmKind kind, const std::string& list);

// Every name ssh knows of that kind, in the order it lists them (ssh -Q).
const std::vector<std::string>& KnownAlgorithms(AlgorithmKind kind);

// A time as ssh reads one (90, 1m30s, 2h...), in seconds; false for anything else ("none"
// included).
bool ParseTime(const std::string& value, int* seconds);

// A port as ssh reads one: a number from 1 to 65535 as strtonum reads it (leading blanks and a
// '+' taken), or the name of a TCP service.
bool ParsePort(const std::string& text, int* port);

// What an IPQoS value stands for: the traffic class (0 to 255) of a DSCP name or a number, kNoQos
// for "none" (the system's own marks), -1 for anything ssh does not take.
const int kNoQos = 256;
int QosValue(const std::string& value);

struct KeywordEntry {
  const char* name;  // in lower case, as ssh compares them
  KeywordUse use;
  KeywordArguments arguments;
  // For a keyword refused when applied: the values, separated by '|', that leave the client's
  // behaviour as it is (compared without regard to case); null when there are none.
  const char* harmless = nullptr;
};

// The entry for a lower-case keyword; null for one that ssh does not know.
const KeywordEntry* FindKeyword(std::string_view keyword);

// The whole table, in ssh's order.
const std::vector<KeywordEntry>& AllKeywords();

// Whether ssh takes `arguments` for the keyword (kReader keywords are checked by the reader).
bool TakesArguments(const KeywordEntry& entry, const std::vector<std::string>& arguments);

// Whether a keyword refused when applied has, with these arguments, no effect: its harmless value.
bool IsHarmless(const KeywordEntry& entry, const std::vector<std::string>& arguments);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CONFIG_KEYWORDS_H
