// Host-key verdicts from known_hosts, following OpenSSH's reading of the files closely enough that
// ssh and karsode come to the same verdict on any content: a line counts only when ssh would load
// it, and a loaded line counts only for the hosts its pattern list takes in.
#include "hostclient/ssh/known_hosts.h"

#include <netdb.h>
#include <openssl/obj_mac.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "hostclient/ssh/ascii.h"

namespace sshclient {
namespace {

bool IsBareNamePort(unsigned int port) { return port == 22 || port == 0; }

// The standard spelling of a numeric address (`::1` for `0:0:0:0:0:0:0:1`, `127.0.0.1` for
// `127.1`), found as ssh finds it: the resolver reads the text as an address, without any
// lookup, and writes the address back. False for a text that is no address.
bool StandardAddressForm(const std::string& host, std::string* standard) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (host.find('\0') != std::string::npos ||
      getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return false;
  }
  char text[NI_MAXHOST];
  bool written =
      found->ai_next == nullptr && getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text,
                                               nullptr, 0, NI_NUMERICHOST) == 0;
  freeaddrinfo(found);
  if (written) *standard = text;
  return written;
}

}  // namespace

std::string KnownHostsName(const std::string& host, unsigned int port) {
  std::string lowered = AsciiLowered(host);
  std::string standard;
  const std::string& looked = StandardAddressForm(host, &standard) ? standard : lowered;
  if (IsBareNamePort(port)) return looked;
  return "[" + looked + "]:" + std::to_string(port);
}

namespace {

// A digest of a public key (a certificate counting as the key it carries), so that the lines that
// may list a given key are found without reading every line's key again: 32-bit FNV-1a over the
// plain type and each part with its length. Equal keys give equal digests; the few lines whose
// digest equals the host key's are read again and compared in full.
uint32_t KeyDigest(const Key& key) {
  uint32_t digest = 2166136261U;
  const auto add = [&digest](const void* bytes, size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
      digest ^= at[i];
      digest *= 16777619U;
    }
  };
  const int type = static_cast<int>(PlainType(key.type));
  add(&type, sizeof type);
  for (const std::string& part : key.parts) {
    const uint64_t size = part.size();
    add(&size, sizeof size);
    add(part.data(), part.size());
  }
  return digest;
}

// The key text of a line from where it begins: up to the line's end, or a NUL, where ssh's
// reading of the line ends.
std::string_view KeyTextAt(const std::string& text, size_t offset) {
  const size_t end = text.find_first_of(std::string_view("\n\0", 2), offset);
  return std::string_view(text).substr(offset,
                                       (end == std::string::npos ? text.size() : end) - offset);
}

}  // namespace

KnownHostKeys::KnownHostKeys(const std::vector<std::string>& fileTexts, const std::string& host,
                             unsigned int port, const std::string& hostKeyAlias)
    : texts_(&fileTexts), bareNameToo_(hostKeyAlias.empty() && !IsBareNamePort(port)) {
  // ssh takes an alias as it stands: no address form, no port, only lower case.
  const std::string name =
      hostKeyAlias.empty() ? KnownHostsName(host, port) : AsciiLowered(hostKeyAlias);
  const std::string bareName = KnownHostsName(host, 22);
  for (size_t file = 0; file < fileTexts.size(); ++file) {
    ForEachKnownHostsLine(fileTexts[file], [&](const KnownHostsLine& line) {
      KnownHostsEntry entry;
      entry.underName = HostFieldMatches(name, line.hosts);
      entry.underBareName = bareNameToo_ && HostFieldMatches(bareName, line.hosts);
      if (!entry.underName && !entry.underBareName) return;
      // Only the lines for the host have their keys read, and only what finds them again is
      // kept.
      Key key;
      if (!ParseLineKey(line.keyText, &key)) return;
      entry.keyDigest = KeyDigest(key);
      entry.file = static_cast<uint32_t>(file);
      entry.lineNumber = static_cast<uint32_t>(line.lineNumber);
      entry.keyOffset = static_cast<uint32_t>(line.keyOffset);
      entry.type = key.type;
      entry.nid = static_cast<int16_t>(key.nid);
      entry.marker = line.marker;
      entries_.push_back(entry);
    });
  }
}

bool KnownHostKeys::ReadEntryKey(const KnownHostsEntry& entry, Key* key) const {
  // The text has not changed since the entry was made from it, so the key reads as it did.
  return ParseLineKey(KeyTextAt((*texts_)[entry.file], entry.keyOffset), key);
}

bool KnownHostKeys::IsRevoked(const Key& key, uint32_t digest, Under under) const {
  for (const KnownHostsEntry& entry : entries_) {
    if (!(under == Under::kName ? entry.underName : entry.underBareName)) continue;
    if (entry.marker != Marker::kRevoked || entry.keyDigest != digest) continue;
    Key revoked;
    if (ReadEntryKey(entry, &revoked) && SamePublicKey(key, revoked)) return true;
  }
  return false;
}

// `server` has passed every check of ParseKeyBlob, so an entry equal to it has too, and only the
// entries that differ from it have their points checked, until one is sound.
HostKeyVerdict KnownHostKeys::JudgeUnder(Under under, const Key& server,
                                         uint32_t serverDigest) const {
  if (IsRevoked(server, serverDigest, under)) return HostKeyVerdict::kRevoked;
  bool listed = false;
  for (const KnownHostsEntry& entry : entries_) {
    if (!(under == Under::kName ? entry.underName : entry.underBareName)) continue;
    if (entry.marker != Marker::kNone) continue;
    listed = true;
    if (entry.keyDigest != serverDigest || entry.type != server.type) continue;
    Key key;
    if (ReadEntryKey(entry, &key) && SamePlainKey(server, key)) return HostKeyVerdict::kAccepted;
  }
  if (!listed) return HostKeyVerdict::kUnknown;
  for (const KnownHostsEntry& entry : entries_) {
    if (!(under == Under::kName ? entry.underName : entry.underBareName)) continue;
    if (entry.marker != Marker::kNone) continue;
    Key key;
    if (ReadEntryKey(entry, &key) && IsSoundKey(key)) return HostKeyVerdict::kChanged;
  }
  return HostKeyVerdict::kUnknown;
}

// Whether the files hold a usable key of `type` (and curve `nid`, unless -1) under the name: ssh
// looks at the first plain line of that type that it loads only, and a revoked key there does
// not count. (A revocation equal to a sound key is sound itself.)
bool KnownHostKeys::HasUsableKeyOfType(KeyType type, int nid) const {
  for (const KnownHostsEntry& entry : entries_) {
    if (!entry.underName || entry.marker != Marker::kNone || entry.type != type) continue;
    if (nid != -1 && type == KeyType::kEcdsa && entry.nid != nid) continue;
    Key key;
    if (!ReadEntryKey(entry, &key) || !IsSoundKey(key)) continue;
    return !IsRevoked(key, entry.keyDigest, Under::kName);
  }
  return false;
}

namespace {

// The host's key as a verdict needs it: one ssh would load, and no certificate, which we never
// judge a host by.
bool ReadServerKey(const std::string& serverKeyBlob, Key* server) {
  return ParseKeyBlob(serverKeyBlob, server) && !IsCertType(server->type);
}

}  // namespace

HostKeyVerdict KnownHostKeys::Judge(const std::string& serverKeyBlob) const {
  Key server;
  if (!ReadServerKey(serverKeyBlob, &server)) return HostKeyVerdict::kUnknown;
  const uint32_t digest = KeyDigest(server);
  HostKeyVerdict verdict = JudgeUnder(Under::kName, server, digest);
  if (verdict != HostKeyVerdict::kUnknown || !bareNameToo_) return verdict;
  // Nothing at all under "[host]:port": ssh also takes a key listed under the bare name.
  HostKeyVerdict bare = JudgeUnder(Under::kBareName, server, digest);
  return bare == HostKeyVerdict::kAccepted || bare == HostKeyVerdict::kRevoked ? bare : verdict;
}

HostKeyVerdict KnownHostKeys::JudgeUnderName(const std::string& serverKeyBlob) const {
  Key server;
  if (!ReadServerKey(serverKeyBlob, &server)) return HostKeyVerdict::kUnknown;
  return JudgeUnder(Under::kName, server, KeyDigest(server));
}

HostKeyVerdict KnownHostKeys::JudgeUnderBareName(const std::string& serverKeyBlob) const {
  Key server;
  if (!bareNameToo_ || !ReadServerKey(serverKeyBlob, &server)) return HostKeyVerdict::kUnknown;
  return JudgeUnder(Under::kBareName, server, KeyDigest(server));
}

std::string KnownHostKeys::PreferredHostKeyAlgorithms() const {
  // ssh's default order, without the certificate and security-key algorithms that we never
  // judge a host by.
  static const struct {
    const char* name;
    KeyType type;
    int nid;
  } kAlgorithms[] = {
      {"ssh-ed25519", KeyType::kEd25519, -1},
      {"ecdsa-sha2-nistp256", KeyType::kEcdsa, NID_X9_62_prime256v1},
      {"ecdsa-sha2-nistp384", KeyType::kEcdsa, NID_secp384r1},
      {"ecdsa-sha2-nistp521", KeyType::kEcdsa, NID_secp521r1},
      {"rsa-sha2-512", KeyType::kRsa, -1},
      {"rsa-sha2-256", KeyType::kRsa, -1},
  };
  // Under "[host]:port" only: ssh's ordering does not fall back on the bare name.
  std::string first, last;
  // With a usable key of ssh's first choice, ssh keeps its order as it is.
  bool keepOrder = HasUsableKeyOfType(KeyType::kEd25519, -1);
  for (const auto& algorithm : kAlgorithms) {
    std::string& to = keepOrder || HasUsableKeyOfType(algorithm.type, algorithm.nid) ? first : last;
    if (!to.empty()) to += ',';
    to += algorithm.name;
  }
  return first.empty() ? last : last.empty() ? first : first + "," + last;
}

std::string KnownHostKeys::OrderedByKnownTypes(const std::string& algorithms) const {
  const auto holdsTypeOf = [this](const std::string& name) {
    KeyType type = KeyType::kUnspecified;
    int nid = -1;
    return KeyTypeFromName(name, &type, &nid) && HasUsableKeyOfType(PlainType(type), nid);
  };
  const auto isCertificate = [](const std::string& name) {
    KeyType type = KeyType::kUnspecified;
    int nid = -1;
    return KeyTypeFromName(name, &type, &nid) && IsCertType(type);
  };
  const bool authority =
      std::any_of(entries_.begin(), entries_.end(), [](const KnownHostsEntry& entry) {
        return entry.underName && entry.marker == Marker::kCertAuthority;
      });
  std::string first, last;
  size_t start = 0;
  for (bool leading = true; start < algorithms.size(); leading = false) {
    size_t comma = algorithms.find(',', start);
    const std::string name =
        algorithms.substr(start, comma == std::string::npos ? comma : comma - start);
    if (name.empty()) break;
    if (leading && holdsTypeOf(name)) return algorithms;
    std::string& to = (authority && isCertificate(name)) || holdsTypeOf(name) ? first : last;
    if (!to.empty()) to += ',';
    to += name;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return first.empty() ? last : last.empty() ? first : first + "," + last;
}

}  // namespace sshclient
