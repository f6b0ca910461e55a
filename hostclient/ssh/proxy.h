// The proxy that carries a connection in place of a TCP connect of our own: the user's
// ProxyCommand run through the shell, or OpenSSH's ssh run with -W to reach the host through the
// jump hosts of a ProxyJump. Either way the proxy's standard input and output are one end of a
// socket pair whose other end goes to libssh, its error output is kept (bounded) for the failure
// code and never reaches ours, and it runs in a session of its own, ended with everything it
// started there when the connection ends.
#ifndef KARSODE_HOSTCLIENT_SSH_PROXY_H
#define KARSODE_HOSTCLIENT_SSH_PROXY_H

#include <memory>
#include <string>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/host_configuration.h"

namespace sshclient {

// A running proxy; ending it (the destructor) sends its process group SIGTERM, gives it a moment,
// then sends SIGKILL, and reaps it.
class Proxy;
struct ProxyDeleter {
  void operator()(Proxy* proxy) const;
};
using ProxyPointer = std::unique_ptr<Proxy, ProxyDeleter>;

// Whether the configuration asks for a proxy command or jump hosts.
bool UsesProxy(const HostConfiguration& configured);

// What the jump ssh needs beyond the configuration: who signs on to the host (the user a hop
// without one of its own is read for) and the SSH directory whose files karsode read.
struct ProxyRequest {
  std::string user;
  std::string sshDirectory;
};

// Starts the proxy. Answers kOk with our end of the connection in `connectionFd` (non-blocking,
// ours to close) and the proxy in `proxy`; kConfigurationError when ssh is not to be found in PATH
// for a jump host, or the jump hosts' files cannot be read; otherwise the code for what could not
// be made or started.
ReturnCode StartProxy(const HostConfiguration& configured, const ProxyRequest& request,
                      const Deadline& deadline, int* connectionFd, ProxyPointer* proxy);

// The code for a proxy whose connection ended before the host's banner came, from what it said on
// its error output (see MapProxyFailure). It waits for that output's end at most a moment, and
// never past `deadline`.
ReturnCode ProxyFailureCode(Proxy* proxy, const Deadline& deadline);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_PROXY_H
