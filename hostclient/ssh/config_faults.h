// Why reading the SSH configuration stopped, in words for the run's log line: what is wrong with
// a refused line, and the one place where the first refusal is noted.
#ifndef KARSODE_HOSTCLIENT_SSH_CONFIG_FAULTS_H
#define KARSODE_HOSTCLIENT_SSH_CONFIG_FAULTS_H

#include <string>

#include "hostclient/ssh/config_words.h"
#include "hostclient/ssh/user_config.h"

namespace sshclient {

// What is wrong with a line that the reader refused, as far as its keyword tells.
std::string LineFault(const ConfigurationLine& line);

// Notes where reading stopped: the innermost file and line, which an Include that fails because
// of it does not overwrite.
class RefusalNote {
 public:
  // Notes the first refusal as the cause of a configuration error; `number` is 0 for the file
  // as a whole. Answers kUnusable, for the reader to return.
  ConfigurationFault Note(const std::string& path, int number, const std::string& reason);

 private:
  bool noted_ = false;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CONFIG_FAULTS_H
