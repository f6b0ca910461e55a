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

// Reads the known_hosts files at `paths`, in that order (the user's, then the system's, as the
// configuration names them). A missing file lists nothing; one that is there but cannot be read
// stops the run.
ReturnCode ReadKnownHosts(const std::vector<std::string>& paths, std::vector<std::string>* texts);

// Asks the host for a key of a type the files know for the host, as ssh asks.
ReturnCode OfferKnownHostKeyTypes(ssh_session session, const KnownHostKeys& knownKeys);

// Judges the key the host showed in the key exchange by the files as they were read before it.
// An RSA key with a modulus under `requiredRsaBits` is refused whatever the files say, as ssh
// refuses it.
ReturnCode CheckHostKey(ssh_session session, const KnownHostKeys& knownKeys, int requiredRsaBits);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_HOST_KEY_CHECK_H
