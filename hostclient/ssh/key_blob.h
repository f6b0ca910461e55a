// Public keys as ssh writes them in known_hosts: base64 text, and the SSH wire form inside it,
// parsed and checked as ssh checks a key before it will use it.
#ifndef KARSODE_HOSTCLIENT_SSH_KEY_BLOB_H
#define KARSODE_HOSTCLIENT_SSH_KEY_BLOB_H

#include <cstddef>
#include <string>
#include <vector>

namespace sshclient {

// Decodes base64 as ssh does in known_hosts (whitespace skipped, padding and spare bits
// checked). False for text that ssh would refuse.
bool DecodeBase64(const char* text, std::string* out);

// Standard base64 with padding.
std::string EncodeBase64(const unsigned char* data, size_t length);

enum class KeyType {
  kUnspecified,
  kEd25519,
  kEd25519Cert,
  kEd25519Sk,
  kEd25519SkCert,
  kEcdsa,
  kEcdsaCert,
  kEcdsaSk,
  kEcdsaSkCert,
  kDsa,
  kDsaCert,
  kRsa,
  kRsaCert,
};

// The plain type a certificate type certifies; a plain type itself.
KeyType PlainType(KeyType type);
bool IsCertType(KeyType type);
// ECDSA, plain or on a security key, certificate or not.
bool IsEcdsaVariant(KeyType type);

// The type that a full key type name stands for ("ssh-ed25519", "ecdsa-sha2-nistp384", ...), as a
// known_hosts line names it, and for ECDSA kinds the OpenSSL NID of its curve (-1 otherwise).
// False for a name that ssh does not know.
bool KeyTypeFromName(const std::string& name, KeyType* type, int* nid);

// A key as far as comparisons need it: its type and its public parts in a canonical form
// (numbers without leading zeros, the curve, the point, a security key's application).
struct Key {
  KeyType type = KeyType::kUnspecified;
  int nid = -1;  // the curve of an ECDSA key, -1 otherwise
  std::vector<std::string> parts;
};

// Parses a key blob as ssh does: false for one that ssh would not load (a malformed blob, an
// ECDSA point that is off its curve or weak, an RSA modulus under 1,024 bits). A certificate is
// taken for the key it carries; its signature and fields are not checked, so that a @revoked
// certificate revokes its key even where ssh would find fault with the certificate itself
// (refusing is the safe side of that difference).
bool ParseKeyBlob(const std::string& blob, Key* key);

// ParseKeyBlob without the one costly check, that of an ECDSA key's point; IsSoundKey makes it.
// A key equal to one that passed ParseKeyBlob (SamePublicKey) passes it too, so that a key that
// is only compared with needs no check of its own.
bool ReadKeyBlob(const std::string& blob, Key* key);

// Whether a key that ReadKeyBlob read is one ssh would load: the point of an ECDSA key lies on its
// curve, outside its small subgroups and away from the edges of the field. True for other keys,
// which ReadKeyBlob checks in full.
bool IsSoundKey(const Key& key);

// Whether `blob` is an RSA key (or certificate) whose modulus is under 1,024 bits: the one blob
// that ReadKeyBlob refuses for its size alone, which some readers pass over rather than fail on.
bool IsShortRsaKeyBlob(const std::string& blob);

// The size in bits of an RSA key's modulus (a certificate's too); 0 for a key of another type.
int RsaModulusBits(const Key& key);

// The same public key, a certificate counting as the key it carries: what a revocation names.
bool SamePublicKey(const Key& a, const Key& b);

// The same plain key: a certificate never equals a plain key.
bool SamePlainKey(const Key& a, const Key& b);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_KEY_BLOB_H
