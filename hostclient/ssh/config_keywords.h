// Every keyword of OpenSSH's client configuration (as of 9.2, with Debian's GSSAPI additions), and
// what this client does with each: honour it, ignore it because it cannot change where or how the
// client connects or what it trusts, or refuse the run when it applies because it would and the
// client does not do what it asks. The table owns dispatch: the configuration reader finds a
// line's row, checks its arguments by the row's kind, and hands it to the row's reader with the
// row's setting; a keyword's name is written in its row and nowhere else.
//
// To add a keyword: a row in config_keywords.cpp (its use, its argument kind from
// config_arguments.h, and for an honoured one its reader and a new KeywordSetting, as for an
// ignored one whose value ssh expands, whose case goes in ignored_expansions.cpp); for an
// honoured one, the case for that setting in its reader (user_config.cpp for the file's structure,
// the destination and the algorithms; host_key_settings.cpp, proxy_settings.cpp or
// network_settings.cpp) and the field of HostConfiguration it fills; rows in the reader's tests
// (tests/unit/hostclient/ssh/user_config_test.cpp, compared with ssh -G where ssh prints it); and
// the keyword in the lists of README.md ("What karsode takes from the SSH configuration") and of
// man/karsode.1, which tests/docs/config-keywords-test holds to the table.
#ifndef KARSODE_HOSTCLIENT_SSH_CONFIG_KEYWORDS_H
#define KARSODE_HOSTCLIENT_SSH_CONFIG_KEYWORDS_H

#include <string>
#include <string_view>
#include <vector>

#include "hostclient/ssh/config_arguments.h"

namespace sshclient {

enum class KeywordUse {
  kHonoured,
  kIgnored,
  kRefusedWhenApplied,  // refused where it applies with a value other than `harmless`
};

// Which reader takes a keyword's line once its arguments are found good.
enum class KeywordReader {
  kNone,         // none: the keyword is ignored, or refused where it applies
  kFile,         // the reader itself: the file's structure (Host, Match, Include, IgnoreUnknown)
  kDestination,  // the reader itself: HostName, Port
  kAlgorithms,   // the reader itself: the algorithm lists and Compression
  kHostKeys,     // host_key_settings.h
  kProxy,        // proxy_settings.h, also for ignored keywords that the jump ssh uses
  kNetwork,      // network_settings.h
};

// What a keyword sets, for the reader that takes it; kNone for the keywords no reader takes, save
// those whose values ssh expands though the client ignores them.
enum class KeywordSetting {
  kNone,
  kHost,
  kMatch,
  kInclude,
  kIgnoreUnknown,
  kHostName,
  kPort,
  kCiphers,
  kMacs,
  kKexAlgorithms,
  kHostKeyAlgorithms,
  kCompression,
  kUserKnownHostsFile,
  kGlobalKnownHostsFile,
  kHostKeyAlias,
  kRequiredRsaSize,
  kRevokedHostKeys,
  kProxyCommand,
  kProxyJump,
  kProxyUseFdpass,
  kAddressFamily,
  kBindAddress,
  kBindInterface,
  kConnectTimeout,
  kConnectionAttempts,
  kServerAliveInterval,
  kServerAliveCountMax,
  kIpQos,
  kCheckHostIp,
  // Refused where it applies, and settled by the first reading: the second passes over it.
  kCanonicalizeHostname,
  // Ignored, but ssh expands their values and gives up on one it cannot expand
  // (ignored_expansions.h).
  kForwardAgent,
  kIdentityFile,
  kCertificateFile,
  kIdentityAgent,
  kLocalForward,
  kRemoteForward,
  kDynamicForward,
  kControlPath,
  kRemoteCommand,
};

struct KeywordEntry {
  const char* name;  // in lower case, as ssh compares them
  KeywordUse use;
  KeywordArguments arguments;
  KeywordReader reader = KeywordReader::kNone;
  KeywordSetting setting = KeywordSetting::kNone;
  // For a keyword refused when applied: the values, separated by '|', that leave the client's
  // behaviour as it is (compared without regard to case); null when there are none.
  const char* harmless = nullptr;
};

// The entry for a lower-case keyword; null for one that ssh does not know.
const KeywordEntry* FindKeyword(std::string_view keyword);

// The entry of a setting; null for kNone.
const KeywordEntry* FindKeyword(KeywordSetting setting);

// The whole table, in ssh's order.
const std::vector<KeywordEntry>& AllKeywords();

// Whether a keyword refused when applied has, with these arguments, no effect: its harmless value.
bool IsHarmless(const KeywordEntry& entry, const std::vector<std::string>& arguments);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CONFIG_KEYWORDS_H
