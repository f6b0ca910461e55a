// The network settings of the SSH configuration (AddressFamily, BindAddress, BindInterface,
// ConnectTimeout, ConnectionAttempts, the ServerAlive pair, IPQoS, CheckHostIP), taken as ssh
// takes them once their arguments are found good.
#ifndef KARSODE_HOSTCLIENT_SSH_NETWORK_SETTINGS_H
#define KARSODE_HOSTCLIENT_SSH_NETWORK_SETTINGS_H

#include <string>
#include <vector>

#include "hostclient/ssh/config_keywords.h"
#include "hostclient/ssh/host_configuration.h"

namespace sshclient {

enum class NetworkValue {
  kTaken,
  kUnset,    // a time of "none", which ssh reads as no value: a later line may still give one
  kRefused,  // a value that ssh takes in the file but refuses to run with
};

// Puts the value of a line that counts (it applies and is the first for its keyword) into
// `configuration`.
NetworkValue TakeNetworkSetting(KeywordSetting setting, const std::vector<std::string>& arguments,
                                HostConfiguration* configuration);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_NETWORK_SETTINGS_H
