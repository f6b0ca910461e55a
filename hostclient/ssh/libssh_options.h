// The host configuration handed to libssh: the one place where its terms become libssh options.
#ifndef KARSODE_HOSTCLIENT_SSH_LIBSSH_OPTIONS_H
#define KARSODE_HOSTCLIENT_SSH_LIBSSH_OPTIONS_H

#include <libssh/libssh.h>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/host_configuration.h"

namespace sshclient {

// Gives libssh the port, and the algorithm lists and compression the configuration chose; what it
// did not choose stays libssh's default. The host is not among them: the client connects the
// socket itself and judges the host key itself, and libssh reads its host option for nothing
// else the client uses. kConfigurationError when libssh can use none of the algorithms a list
// names.
ReturnCode ApplyHostConfiguration(ssh_session session, const HostConfiguration& configuration);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_LIBSSH_OPTIONS_H
