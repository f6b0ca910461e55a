// Sets the crypto library up once, before libssh first uses it, without the parts that a single
// short run never needs.
#ifndef KARSODE_HOSTCLIENT_SSH_CRYPTO_START_H
#define KARSODE_HOSTCLIENT_SSH_CRYPTO_START_H

#include "hostclient/hostclient.h"

namespace sshclient {

// Safe to call more than once and from any thread; only the first call does anything, and later
// ones answer what it answered. The administrator's OpenSSL configuration is loaded as usual; a
// failure there is left for libssh to meet, exactly as it would without this call, except a
// configuration that could not be read for want of descriptors: libcrypto would then go on
// without it, so the run is refused with kOutOfMemory instead.
ReturnCode StartCrypto();

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CRYPTO_START_H
