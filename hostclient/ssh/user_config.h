// The user's and the system's SSH configuration, read the way OpenSSH's ssh reads it, for what this
// client takes from it: the host and port that a name stands for, and the algorithms to offer. The
// reader holds no libssh type and reaches files and commands only through the interfaces below, so
// that tests and the fuzz target can stand in for the machine.
#ifndef KARSODE_HOSTCLIENT_SSH_USER_CONFIG_H
#define KARSODE_HOSTCLIENT_SSH_USER_CONFIG_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/host_configuration.h"
#include "hostclient/ssh/local_file.h"
#include "hostclient/ssh/local_user.h"
#include "hostclient/ssh/paths.h"

namespace sshclient {

struct ConfigurationRequest {
  std::string host;          // the name as given, before any HostName
  int port = 0;              // the port given with the name; 0 when none was
  std::string user;          // the user to sign on as (Match user, %r)
  std::string sshDirectory;  // the user's ~/.ssh; ~ is its parent
  // Read after the user's ~/.ssh/config; tests point it elsewhere.
  std::string systemFile = kSystemSshConfigPath;
};

// How a Match exec command ended.
enum class CommandOutcome {
  kExitedZero,
  kExitedNonZero,
  kEndedBySignal,
  kTimedOut,     // still running at the deadline; it was killed
  kNoResources,  // no memory or no process to run it
  kSystemFailure,
  kStopped,  // a stop signal arrived while it ran; it was killed
  kNoShell,  // no shell may run it ($SHELL is no absolute path); it did not run
};

// Runs Match exec commands.
class MatchCommandRunner {
 public:
  virtual ~MatchCommandRunner() = default;
  virtual CommandOutcome Run(const std::string& command, const Deadline& deadline) = 0;
};

// What the reader takes from the machine it runs on.
struct ConfigurationSources {
  FileSource* files = nullptr;
  MatchCommandRunner* commands = nullptr;
  LocalUser localUser;        // Match localuser, %u, %i
  std::string localHostName;  // %l, and %L up to its first dot
};

// Every way reading can fail; MapConfigurationFault (native_failure.h) makes each a code.
enum class ConfigurationFault {
  kNone,
  kUnusable,       // a file, a line or a Match exec command that cannot be used
  kNoResources,    // memory or processes ran out
  kSystemFailure,  // a call of the system's that should not fail did
  kStopped,        // a stop signal arrived while a Match exec command ran
};

// Reads the configuration files for `request` from `sources`. A missing file is no configuration;
// one that is not a regular file, cannot be read, or holds a line that cannot be used is
// kUnusable, as is a Match exec command still running at `deadline`. kNoResources when memory or
// processes ran out on the way.
ConfigurationFault ReadHostConfiguration(const ConfigurationRequest& request,
                                         const Deadline& deadline, ConfigurationSources& sources,
                                         HostConfiguration* configuration);

// The same from the machine's own files, running Match exec commands through the user's shell
// without a terminal, with no input and with both outputs going nowhere; a command still running
// at `deadline` is killed. Answers the code of the fault (kConfigurationError for kUnusable,
// kOutOfMemory for kNoResources).
ReturnCode ReadHostConfiguration(const ConfigurationRequest& request,
                                 std::chrono::steady_clock::time_point deadline,
                                 HostConfiguration* configuration);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_USER_CONFIG_H
