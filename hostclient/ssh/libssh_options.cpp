// The configuration as libssh options.
#include "hostclient/ssh/libssh_options.h"

#include <string>
#include <utility>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/native_failure.h"

namespace sshclient {

// Applies the port, then the algorithm lists, then compression, and returns at the first option
// libssh refuses, so those set before it stay set on the session.
ReturnCode ApplyHostConfiguration(ssh_session session, const HostConfiguration& configuration) {
  // libssh reads the port through a pointer to unsigned int, so it needs a variable of exactly
  // that type.
  unsigned int port = static_cast<unsigned int>(configuration.port);
  if (ssh_options_set(session, SSH_OPTIONS_PORT, &port) != 0) {
    return MapClientCause(ClientCause::kOptionRefused);
  }
  // Ciphers and MACs are each set once per direction from the same string; the table only points
  // into `configuration`.
  const std::pair<ssh_options_e, const std::string*> lists[] = {
      {SSH_OPTIONS_CIPHERS_C_S, &configuration.ciphers},
      {SSH_OPTIONS_CIPHERS_S_C, &configuration.ciphers},
      {SSH_OPTIONS_HMAC_C_S, &configuration.macs},
      {SSH_OPTIONS_HMAC_S_C, &configuration.macs},
      {SSH_OPTIONS_KEY_EXCHANGE, &configuration.keyExchange},
      {SSH_OPTIONS_HOSTKEYS, &configuration.hostKeyAlgorithms},
  };
  for (const auto& list : lists) {
    // A list of algorithms of which libssh knows none, say: the configuration asks for what
    // cannot be had.
    if (!list.second->empty() && ssh_options_set(session, list.first, list.second->c_str()) != 0) {
      return MapClientCause(ClientCause::kConfiguredOptionRefused);
    }
  }
  // Unset leaves libssh's default, whereas a present false is sent as an explicit "no".
  if (configuration.compression.has_value() &&
      ssh_options_set(session, SSH_OPTIONS_COMPRESSION,
                      *configuration.compression ? "yes" : "no") != 0) {
    return MapClientCause(ClientCause::kConfiguredOptionRefused);
  }
  return kOk;
}

}  // namespace sshclient
