// ProxyJump values as OpenSSH's ssh reads them: a comma-separated chain of hops, each an
// ssh://[user@]host[:port] URI or [user@]host[:port], and what the jump ssh is told to do with
// them.
#ifndef KARSODE_HOSTCLIENT_SSH_PROXY_JUMP_H
#define KARSODE_HOSTCLIENT_SSH_PROXY_JUMP_H

#include <string>
#include <vector>

#include "hostclient/ssh/host_configuration.h"

namespace sshclient {

// One hop: a URI (a user that may be URL-encoded and may carry ";" parameters, which are dropped,
// a host that is a domain name, an optional port, no path) or user@host:port with the user and the
// port optional and the host in brackets when it holds colons. False for anything ssh refuses.
bool ParseJumpHop(const std::string& text, HostConfiguration::JumpHop* hop);

// A whole value, the rest of its line: a '#' and what follows it are a comment, and the hops are
// the comma-separated parts. `hops` comes first hop first; `extra` is the text before the last
// comma, as ssh hands it on to the jump ssh. False for a value with a hop ssh refuses.
bool ParseJumpChain(const std::string& value, std::vector<HostConfiguration::JumpHop>* hops,
                    std::string* extra);

// What ssh -G prints for a chain: the hops before the last, then the last with its user, its host
// (in brackets when it is numeric) and its port.
std::string DescribeJumpChain(const std::vector<HostConfiguration::JumpHop>& hops,
                              const std::string& extra);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_PROXY_JUMP_H
