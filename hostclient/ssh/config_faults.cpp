// Why reading the SSH configuration stopped, in words for the run's log line.
#include "hostclient/ssh/config_faults.h"

#include "hostclient/failure_cause.h"
#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/config_keywords.h"

namespace sshclient {

std::string LineFault(const ConfigurationLine& line) {
  const KeywordEntry* entry = FindKeyword(AsciiLowered(line.keyword));
  if (entry == nullptr) {
    return "keyword " + line.keyword + " is not one ssh knows, and no IgnoreUnknown names it";
  }
  if (entry->setting == KeywordSetting::kMatch) {
    return "a Match criterion cannot be read, or a Match exec command could not run or was "
           "still running when set-up's time ran out";
  }
  if (entry->use == KeywordUse::kRefusedWhenApplied) {
    return "keyword " + line.keyword +
           " applies to this host with a value karsode refuses, or a value ssh does not take";
  }
  return "the value of " + line.keyword + " is not one ssh takes, or karsode cannot use it";
}

ConfigurationFault RefusalNote::Note(const std::string& path, int number,
                                     const std::string& reason) {
  if (!noted_) {
    noted_ = true;
    const std::string where = number > 0 ? path + " line " + std::to_string(number) : path;
    NoteFailureCause(kConfigurationError, ("configuration " + where + ": " + reason).c_str());
  }
  return ConfigurationFault::kUnusable;
}

}  // namespace sshclient
