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

KnownHostKeys::KnownHostKeys(const std::vector<std::string>& fileTexts, const std::string& host,
                             unsigned int port, const std::string& hostKeyAlias)
    : bareNameToo_(hostKeyAlias.empty() && !IsBareNamePort(port)) {
  // ssh takes an alias as it stands: no address form, no port, only lower case.
  const std::string name =
      hostKeyAlias.empty() ? KnownHostsName(host, port) : AsciiLowered(hostKeyAlias);
  const std::string bareName = KnownHostsName(host, 22);
  for (const std::string& text : fileTexts) {
    for (const KnownHostsLine& line : ParseKnownHostsText(text)) {
      bool underName = HostFieldMatches(name, line.hosts);
      bool underBareName = bareNameToo_ && HostFieldMatches(bareName, line.hosts);
      if (!underName && !underBareName) continue;
      KnownHostsEntry entry{line.marker, Key()};
      if (!ParseLineKey(line.keyText, &entry.key)) continue;
      if (underName) underName_.push_back(entry);
      if (underBareName) underBareName_.push_back(std::move(entry));
    }
  }
}

namespace {

bool IsRevoked(const std::vector<KnownHostsEntry>& entries, const Key& key) {
  return std::any_of(entries.begin(), entries.end(), [&key](const KnownHostsEntry& entry) {
    return entry.marker == Marker::kRevoked && SamePublicKey(key, entry.key);
  });
}

// `server` has passed every check of ParseKeyBlob, so an entry equal to it has too, and only the
// entries that differ from it have their points checked, until one is sound.
HostKeyVerdict JudgeEntries(const std::vector<KnownHostsEntry>& entries, const Key& server) {
  if (IsRevoked(entries, server)) return HostKeyVerdict::kRevoked;
  for (const KnownHostsEntry& entry : entries) {
    if (entry.marker == Marker::kNone && SamePlainKey(server, entry.key)) {
      return HostKeyVerdict::kAccepted;
    }
  }
  bool other = std::any_of(entries.begin(), entries.end(), [](const KnownHostsEntry& entry) {
    return entry.marker == Marker::kNone && IsSoundKey(entry.key);
  });
  return other ? HostKeyVerdict::kChanged : HostKeyVerdict::kUnknown;
}

// Whether the files hold a usable key of `type` (and curve `nid`, unless -1) for the host: ssh
// looks at the first plain line of that type that it loads only, and a revoked key there does
// not count. (A revocation equal to a sound key is sound itself.)
bool HasUsableKeyOfType(const std::vector<KnownHostsEntry>& entries, KeyType type, int nid) {
  for (const KnownHostsEntry& entry : entries) {
    if (entry.marker != Marker::kNone || entry.key.type != type) continue;
    if (nid != -1 && type == KeyType::kEcdsa && entry.key.nid != nid) continue;
    if (!IsSoundKey(entry.key)) continue;
    return !IsRevoked(entries, entry.key);
  }
  return false;
}

// The host's key as a verdict needs it: one ssh would load, and no certificate, which we never
// judge a host by.
bool ReadServerKey(const std::string& serverKeyBlob, Key* server) {
  return ParseKeyBlob(serverKeyBlob, server) && !IsCertType(server->type);
}

}  // namespace

HostKeyVerdict KnownHostKeys::Judge(const std::string& serverKeyBlob) const {
  Key server;
  if (!ReadServerKey(serverKeyBlob, &server)) return HostKeyVerdict::kUnknown;
  HostKeyVerdict verdict = JudgeEntries(underName_, server);
  if (verdict != HostKeyVerdict::kUnknown || !bareNameToo_) return verdict;
  // Nothing at all under "[host]:port": ssh also takes a key listed under the bare name.
  HostKeyVerdict bare = JudgeEntries(underBareName_, server);
  return bare == HostKeyVerdict::kAccepted || bare == HostKeyVerdict::kRevoked ? bare : verdict;
}

HostKeyVerdict KnownHostKeys::JudgeUnderName(const std::string& serverKeyBlob) const {
  Key server;
  if (!ReadServerKey(serverKeyBlob, &server)) return HostKeyVerdict::kUnknown;
  return JudgeEntries(underName_, server);
}

HostKeyVerdict KnownHostKeys::JudgeUnderBareName(const std::string& serverKeyBlob) const {
  Key server;
  if (!bareNameToo_ || !ReadServerKey(serverKeyBlob, &server)) return HostKeyVerdict::kUnknown;
  return JudgeEntries(underBareName_, server);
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
  bool keepOrder = HasUsableKeyOfType(underName_, KeyType::kEd25519, -1);
  for (const auto& algorithm : kAlgorithms) {
    std::string& to =
        keepOrder || HasUsableKeyOfType(underName_, algorithm.type, algorithm.nid) ? first : last;
    if (!to.empty()) to += ',';
    to += algorithm.name;
  }
  return first.empty() ? last : last.empty() ? first : first + "," + last;
}

std::string KnownHostKeys::OrderedByKnownTypes(const std::string& algorithms) const {
  const auto holdsTypeOf = [this](const std::string& name) {
    KeyType type = KeyType::kUnspecified;
    int nid = -1;
    return KeyTypeFromName(name, &type, &nid) &&
           HasUsableKeyOfType(underName_, PlainType(type), nid);
  };
  const auto isCertificate = [](const std::string& name) {
    KeyType type = KeyType::kUnspecified;
    int nid = -1;
    return KeyTypeFromName(name, &type, &nid) && IsCertType(type);
  };
  const bool authority = std::any_of(
      underName_.begin(), underName_.end(),
      [](const KnownHostsEntry& entry) { return entry.marker == Marker::kCertAuthority; });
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
