// The host-key phase of a session: the known_hosts files read before connecting, the host-key
// types offered in the key exchange, and the verdict on the key the host showed.
#ifndef KARSODE_HOSTCLIENT_SSH_HOST_KEY_CHECK_H
#define KARSODE_HOSTCLIENT_SSH_HOST_KEY_CHECK_H

#include <libssh/libssh.h>

#include <string>
#include <vector>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/known_hosts.h"

namespace sshclient {

// Reads the user's known_hosts files in `sshDirectory` (known_hosts, known_hosts2) and the
// system-wide ones (ssh_known_hosts, ssh_known_hosts2), in the order ssh reads them. A missing
// file lists nothing; one that is there but cannot be read stops the run.
ReturnCode ReadKnownHosts(const std::string& sshDirectory, std::vector<std::string>* texts);

// Asks the host for a key of a type the files know for the host, as ssh asks.
ReturnCode OfferKnownHostKeyTypes(ssh_session session, const KnownHostKeys& knownKeys);

// Asks the host for the algorithms of a HostKeyAlgorithms list that the configuration built on
// ssh's default with `modifier` ('+', '-' or '^'): ordered by the key types the files know as ssh
// orders a '+' or '-' list, as it stands for '^', and without certificate algorithms, since only
// plain keys are judged. kConfigurationError when libssh can do none of what is left.
ReturnCode OfferConfiguredHostKeyAlgorithms(ssh_session session, const KnownHostKeys& knownKeys,
                                            const std::string& algorithms, char modifier);

// Judges the key the host showed in the key exchange by the files as they were read before it.
ReturnCode CheckHostKey(ssh_session session, const KnownHostKeys& knownKeys);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_HOST_KEY_CHECK_H
