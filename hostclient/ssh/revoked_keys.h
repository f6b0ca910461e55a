// The file of revoked host keys that RevokedHostKeys names, read as ssh reads a plain list of
// public keys: a key listed there is refused for any host, whatever known_hosts says.
#ifndef KARSODE_HOSTCLIENT_SSH_REVOKED_KEYS_H
#define KARSODE_HOSTCLIENT_SSH_REVOKED_KEYS_H

#include <string>
#include <vector>

#include "hostclient/ssh/key_blob.h"

namespace sshclient {

enum class RevokedKeysText {
  kKeys,               // a list of public keys, read into the keys
  kUnusable,           // a line that ssh cannot read as a key: ssh then refuses every host key
  kKeyRevocationList,  // the binary form (a KRL), which this client does not read
};

// Reads `text`, one public key per line ("type base64 [comment]"), with blank lines and lines
// that start with '#' passed over, each after leading blanks. An RSA key under 1,024 bits is
// passed over too, as ssh passes it over: no host may show such a key anyway.
RevokedKeysText ReadRevokedKeys(const std::string& text, std::vector<Key>* keys);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_REVOKED_KEYS_H
