// The arguments ssh takes for each kind of keyword, checked as ssh checks them wherever a line
// stands: a line whose arguments ssh does not take makes it refuse the whole file.
#ifndef KARSODE_HOSTCLIENT_SSH_CONFIG_ARGUMENTS_H
#define KARSODE_HOSTCLIENT_SSH_CONFIG_ARGUMENTS_H

#include <string>
#include <vector>

namespace sshclient {

// The arguments ssh takes for a keyword; anything else makes it refuse the whole file.
enum class KeywordArguments {
  kPatterns,      // Host's patterns, which its reader checks as ssh does
  kCriteria,      // Match's criteria: the rest of the line, which its reader cuts and checks
  kJumpChain,     // ProxyJump's hops: the rest of the line, which its reader checks
  kPort,          // a port number or TCP service name
  kYesNo,         // yes or no
  kFiles,         // file names, none empty; none only alone
  kCiphers,       // a cipher list
  kMacs,          // a MAC list
  kKeyExchanges,  // a key exchange list
  kAnything,      // whatever follows (the keywords ssh itself passes over)
  kOne,           // one non-empty argument
  kOneOrMore,     // one or more arguments
  kRestOfLine,    // a command: the rest of the line, whatever it holds
  kFlag,          // yes, no, true or false
  kYesNoAsk,      // a flag or ask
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

// Whether `value` is a flag as ssh writes one: yes, no, true or false, in any letter case.
bool IsFlag(const std::string& value);

// Whether ssh takes `arguments` for a keyword of that kind. The kinds whose reader cuts or
// checks the line itself (patterns, criteria, a jump chain, the rest of a line) always pass here.
bool TakesArguments(KeywordArguments kind, const std::vector<std::string>& arguments);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CONFIG_ARGUMENTS_H
