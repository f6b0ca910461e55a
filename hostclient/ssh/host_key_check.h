// The host-key phase of a session: the known_hosts files read before connecting, the host-key
// types offered in the key exchange, and the verdict on the key the host showed.
#ifndef KARSODE_HOSTCLIENT_SSH_HOST_KEY_CHECK_H
#define KARSODE_HOSTCLIENT_SSH_HOST_KEY_CHECK_H

#include <libssh/libssh.h>

#include <string>
#include <vector>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/key_blob.h"
#include "hostclient/ssh/known_hosts.h"

namespace sshclient {

// Reads the known_hosts files at `paths`, in that order (the user's, then the system's, as the
// configuration names them). A missing file lists nothing; one that is there but cannot be read
// stops the run.
ReturnCode ReadKnownHosts(const std::vector<std::string>& paths, std::vector<std::string>* texts);

// Reads the RevokedHostKeys file at `path` into `keys`. Unlike a known_hosts file it must be
// there: ssh refuses every host key when it is missing or cannot be read, and so does a line it
// cannot read as a key. A key revocation list (the binary form) is not read here. Each of these
// stops the run before anything is sent, as a configuration error.
ReturnCode ReadRevokedHostKeys(const std::string& path, std::vector<Key>* keys);

// Asks the host for a key of a type the files know for the host, as ssh asks.
ReturnCode OfferKnownHostKeyTypes(ssh_session session, const KnownHostKeys& knownKeys);

// Asks the host for the algorithms of a HostKeyAlgorithms list that the configuration built on
// ssh's default with `modifier` ('+', '-' or '^'): ordered by the key types the files know as ssh
// orders a '+' or '-' list, as it stands for '^', and without certificate algorithms, since only
// plain keys are judged. kConfigurationError when libssh can do none of what is left.
ReturnCode OfferConfiguredHostKeyAlgorithms(ssh_session session, const KnownHostKeys& knownKeys,
                                            const std::string& algorithms, char modifier);

// The address whose known_hosts lines CheckHostIP asks about: the host's numeric address on the
// connected socket `fd`; empty where ssh makes no such check (a loopback address, a host given by
// its address, or no socket of ours).
std::string AddressToCheck(int fd, const std::string& host);

// Judges the key the host showed in the key exchange by the files as they were read before it.
// An RSA key with a modulus under `requiredRsaBits`, and a key among `revoked`, are refused
// whatever the files say, as ssh refuses them. With `addressKeys` (the files' lines for the
// host's address, CheckHostIP), a key accepted by the host's name is refused when the address's
// lines list other keys only, as strict ssh refuses it.
ReturnCode CheckHostKey(ssh_session session, const KnownHostKeys& knownKeys, int requiredRsaBits,
                        const std::vector<Key>& revoked, const KnownHostKeys* addressKeys);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_HOST_KEY_CHECK_H
