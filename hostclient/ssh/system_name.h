// Parsing of the system names that the SSH client accepts: a host name (or a Host alias of the
// user's SSH configuration), an IPv4 address, an IPv6 address bare or in brackets and with or
// without a zone (`fe80::1%eth0`), each of them optionally with a port (host:port, [v6]:port).
#ifndef KARSODE_HOSTCLIENT_SSH_SYSTEM_NAME_H
#define KARSODE_HOSTCLIENT_SSH_SYSTEM_NAME_H

#include <string>
#include <string_view>

#include "hostclient/hostclient.h"

namespace sshclient {

enum class HostKind { kName, kIPv4, kIPv6 };

struct SystemName {
  std::string host;  // without brackets; an IPv6 address keeps its zone
  HostKind kind = HostKind::kName;
  int port = 0;  // 0: none given; the SSH configuration or 22 decides
};

// Answers 0 and fills `name`, kSystemNameTooLong for more than 255 bytes, or kSystemNameInvalid
// for an empty or malformed name. Does no network I/O.
ReturnCode ParseSystemName(std::string_view text, SystemName* name);

// A port number: 1 to 65535, in decimal digits only. False, and `port` untouched, otherwise.
bool ParsePortNumber(std::string_view text, int* port);

// `host` in lower case unless it is an IPv4 or IPv6 address, as ssh lowers a host name's case.
std::string LoweredUnlessAddress(const std::string& host);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_SYSTEM_NAME_H
