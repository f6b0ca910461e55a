// Match criteria.
#include "hostclient/ssh/match_criteria.h"

#include <optional>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/config_words.h"
#include "hostclient/ssh/match.h"

namespace sshclient {
namespace {

ConfigurationFault RunCommand(const MatchContext& context, const std::string& command,
                              bool* succeeded) {
  switch (context.commands->Run(command, *context.deadline)) {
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
    case CommandOutcome::kNoShell:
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

// Whether one criterion holds for `value`; left unset for a Match exec command that may not run
// (`mayRun` false), which then does not count.
ConfigurationFault JudgeCriterion(const MatchContext& context, const std::string& attribute,
                                  const std::string& value, bool mayRun,
                                  std::optional<bool>* holds) {
  if (attribute == "host") {
    *holds = MatchPatternList(context.host, value, PatternCase::kIgnored);
  } else if (attribute == "originalhost") {
    *holds = MatchPatternList(context.originalHost, value, PatternCase::kIgnored);
  } else if (attribute == "user") {
    *holds = MatchPatternList(context.user, value, PatternCase::kExact);
  } else if (attribute == "localuser") {
    *holds = MatchPatternList(context.localUser, value, PatternCase::kExact);
  } else if (attribute == "exec") {
    std::string command;
    if (!context.expandCommand(value, &command)) return ConfigurationFault::kUnusable;
    if (!mayRun) return ConfigurationFault::kNone;
    bool succeeded = false;
    ConfigurationFault fault = RunCommand(context, command, &succeeded);
    if (fault != ConfigurationFault::kNone) return fault;
    *holds = succeeded;
  } else {
    return ConfigurationFault::kUnusable;
  }
  return ConfigurationFault::kNone;
}

// A criterion with its argument; `*result` becomes false when it does not hold.
ConfigurationFault ReadCriterion(const MatchContext& context, MatchWords* words,
                                 const std::string& attribute, bool negate, bool neverMatch,
                                 bool* result) {
  const std::string value = words->Next();
  if (value.empty() || value[0] == '#') return ConfigurationFault::kUnusable;
  std::optional<bool> holds;
  // As ssh does: no command runs once the line cannot match any more.
  ConfigurationFault fault =
      JudgeCriterion(context, attribute, value, *result && !neverMatch, &holds);
  if (holds.has_value() && *holds == negate) *result = false;
  return fault;
}

// "all" as ssh takes it: last on the line, after at most one other criterion.
bool AllStandsWhereSshTakesIt(MatchWords* words, int attributesBefore) {
  std::string after = words->Next();
  return attributesBefore <= 1 && (after.empty() || after[0] == '#');
}

// "canonical" or "final", which take no argument: either holds in the final reading alone, and
// "final" asks for that reading.
void JudgeReading(const MatchContext& context, const std::string& attribute, bool negate,
                  bool* result, bool* wantsFinal) {
  if (attribute == "final") *wantsFinal = true;
  if (context.finalReading == negate) *result = false;
}

}  // namespace

// Every criterion must hold. "canonical" and "final" take no argument and hold in the final
// reading only; "final" asks for that reading wherever it stands, as in ssh.
ConfigurationFault JudgeMatch(const std::string& criteria, bool neverMatch,
                              const MatchContext& context, bool* matched, bool* wantsFinal) {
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
      JudgeReading(context, attribute, negate, &result, wantsFinal);
      continue;
    }
    ConfigurationFault fault =
        ReadCriterion(context, &words, attribute, negate, neverMatch, &result);
    if (fault != ConfigurationFault::kNone) return fault;
  }
  if (attributes == 0) return ConfigurationFault::kUnusable;
  *matched = result;
  return ConfigurationFault::kNone;
}

}  // namespace sshclient
