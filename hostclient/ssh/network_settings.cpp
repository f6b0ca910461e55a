// The network settings, as the configuration sets them.
#include "hostclient/ssh/network_settings.h"

#include <stdlib.h>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/config_values.h"

namespace sshclient {

// Stores one setting's already checked arguments in the configuration, choosing the fields by
// keyword. The first argument is read before the keyword is looked at, so the list must not be
// empty. The result tells the caller whether the line counts as a value, leaves the keyword open
// for a later line, or stops the run. A keyword not handled here changes nothing and still answers
// kTaken.
NetworkValue TakeNetworkSetting(KeywordSetting setting, const std::vector<std::string>& arguments,
                                HostConfiguration* configuration) {
  const std::string& value = arguments[0];
  switch (setting) {
    case KeywordSetting::kIpQos:
      // One value stands for both.
      configuration->ipQosInteractive = QosValue(value);
      // With two arguments the last is the bulk value; with one, back() is that same argument.
      configuration->ipQosBulk = QosValue(arguments.back());
      break;
    case KeywordSetting::kCheckHostIp: {
      const std::string flag = AsciiLowered(value);
      configuration->checkHostIp = flag == "yes" || flag == "true";
      break;
    }
    case KeywordSetting::kAddressFamily: {
      const std::string family = AsciiLowered(value);
      // Anything but "inet" and "inet6", in any case, ends as kAny.
      configuration->addressFamily = family == "inet"    ? HostConfiguration::AddressFamily::kInet
                                     : family == "inet6" ? HostConfiguration::AddressFamily::kInet6
                                                         : HostConfiguration::AddressFamily::kAny;
      break;
    }
    case KeywordSetting::kBindAddress:
      configuration->bindAddress = value;
      break;
    case KeywordSetting::kBindInterface:
      configuration->bindInterface = value;
      break;
    case KeywordSetting::kConnectTimeout:
      // Returning before ParseTime leaves the field as it was, so the default holds unless a later
      // line gives a time.
      if (value == "none") return NetworkValue::kUnset;
      ParseTime(value, &configuration->connectTimeoutSeconds);
      break;
    case KeywordSetting::kConnectionAttempts:
      // Base 10: "3" gives 3, while text without leading digits gives 0 and is refused below.
      configuration->connectionAttempts = static_cast<int>(strtol(value.c_str(), nullptr, 10));
      // ssh reads 0 but will not connect with it.
      if (configuration->connectionAttempts == 0) return NetworkValue::kRefused;
      break;
    case KeywordSetting::kServerAliveInterval:
      if (value == "none") return NetworkValue::kUnset;
      ParseTime(value, &configuration->serverAliveIntervalSeconds);
      break;
    case KeywordSetting::kServerAliveCountMax:
      // Unlike ConnectionAttempts, 0 is taken here.
      configuration->serverAliveCountMax = static_cast<int>(strtol(value.c_str(), nullptr, 10));
      break;
    default:
      break;
  }
  return NetworkValue::kTaken;
}

}  // namespace sshclient
