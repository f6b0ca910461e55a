// The criteria of a Match line (all, canonical, final, host, originalhost, user, localuser, exec),
// cut and judged as OpenSSH's ssh judges them.
#ifndef KARSODE_HOSTCLIENT_SSH_MATCH_CRITERIA_H
#define KARSODE_HOSTCLIENT_SSH_MATCH_CRITERIA_H

#include <functional>
#include <string>

#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/user_config.h"

namespace sshclient {

// What a Match line is judged against, as the reader has it at that line.
struct MatchContext {
  std::string host;           // Match host: the HostName found so far, or the name given
  std::string originalHost;   // Match originalhost: the name given, in lower case
  std::string user;           // Match user
  std::string localUser;      // Match localuser
  bool finalReading = false;  // canonical and final hold in the final reading alone
  // Puts the escapes into a Match exec command; false when it cannot be done.
  std::function<bool(const std::string& value, std::string* expanded)> expandCommand;
  MatchCommandRunner* commands = nullptr;
  const Deadline* deadline = nullptr;  // which Match exec commands must end by
};

// Whether every criterion of `criteria` (the rest of the Match line) holds, in `*matched`.
// `*wantsFinal` becomes true where "final" stands anywhere on the line (negated, or after a
// criterion that failed), since ssh then reads the files a second time. No command runs once the
// line cannot match any more, nor at all when `neverMatch`; a command that ran may end the reading
// with its fault.
ConfigurationFault JudgeMatch(const std::string& criteria, bool neverMatch,
                              const MatchContext& context, bool* matched, bool* wantsFinal);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_MATCH_CRITERIA_H
