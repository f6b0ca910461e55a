// known_hosts read once before the key exchange, and the host's key judged by them after it.
#include "hostclient/ssh/host_key_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>

#include "hostclient/ssh/algorithm_lists.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/failure_causes.h"
#include "hostclient/ssh/key_blob.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/local_file.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/revoked_keys.h"

namespace sshclient {
namespace {

// The host's key in SSH wire form; false when libssh cannot give it.
bool ServerKeyBlob(ssh_session session, std::string* blob) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || key == nullptr) return false;
  char* base64 = nullptr;
  int exported = ssh_pki_export_pubkey_base64(key, &base64);
  ssh_key_free(key);
  bool decoded = exported == SSH_OK && base64 != nullptr && DecodeBase64(base64, blob);
  ssh_string_free_char(base64);
  return decoded;
}

// /dev/null under any name: it lists nothing, as it does for ssh. Any other file that is not a
// regular file stays refused.
bool IsNullDevice(const std::string& path) {
  struct stat file = {}, null = {};
  return stat(path.c_str(), &file) == 0 && S_ISCHR(file.st_mode) && stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && file.st_rdev == null.st_rdev;
}

}  // namespace

ReturnCode ReadKnownHosts(const std::vector<std::string>& paths, std::vector<std::string>* texts) {
  texts->clear();
  for (const std::string& path : paths) {
    std::string text;
    LocalFileState state = ReadLocalFile(path, &text);
    if (state == LocalFileState::kUnusable && IsNullDevice(path)) state = LocalFileState::kMissing;
    ReturnCode code = MapKnownHostsFile(state);
    if (code != kOk) {
      return NoteCause(code, "known_hosts file " + path +
                                 " cannot be read (not a regular file, no permission, or too "
                                 "large), and it might list a revoked key");
    }
    texts->push_back(std::move(text));
  }
  return kOk;
}

ReturnCode ReadRevokedHostKeys(const std::string& path, std::vector<Key>* keys) {
  keys->clear();
  std::string text;
  // /dev/null lists no key, as for ssh.
  const LocalFileState state = ReadLocalFile(path, &text);
  if (state == LocalFileState::kNoDescriptors) return MapKnownHostsFile(state);
  if (state != LocalFileState::kRead && !IsNullDevice(path)) {
    return NoteCause(MapClientCause(ClientCause::kRevokedKeysUnusable),
                     "RevokedHostKeys file " + path + " cannot be read");
  }
  return ReadRevokedKeys(text, keys) == RevokedKeysText::kKeys
             ? kOk
             : NoteCause(MapClientCause(ClientCause::kRevokedKeysUnusable),
                         "RevokedHostKeys file " + path + " is not a list of public keys");
}

ReturnCode OfferKnownHostKeyTypes(ssh_session session, const KnownHostKeys& knownKeys) {
  const std::string algorithms = knownKeys.PreferredHostKeyAlgorithms();
  return ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, algorithms.c_str()) == 0
             ? kOk
             : MapClientCause(ClientCause::kOptionRefused);
}

ReturnCode OfferConfiguredHostKeyAlgorithms(ssh_session session, const KnownHostKeys& knownKeys,
                                            const std::string& algorithms, char modifier) {
  const std::string ordered =
      modifier == '^' ? algorithms : knownKeys.OrderedByKnownTypes(algorithms);
  // ssh judges a host certificate that no @cert-authority line vouches for by the plain key it
  // carries: asking for the plain key instead comes to the same verdict.
  std::string plain;
  for (const std::string& name : SplitAlgorithms(ordered)) {
    KeyType type = KeyType::kUnspecified;
    int nid = -1;
    if (KeyTypeFromName(name, &type, &nid) && IsCertType(type)) continue;
    if (!plain.empty()) plain += ',';
    plain += name;
  }
  return !plain.empty() && ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, plain.c_str()) == 0
             ? kOk
             : kConfigurationError;
}

std::string AddressToCheck(int fd, const std::string& host) {
  unsigned char numeric[sizeof(in6_addr)];
  // An IPv6 address with a zone (`fe80::1%eth0`) is an address as much as one without.
  const std::string literal = host.substr(0, host.find('%'));
  if (fd < 0 || inet_pton(AF_INET, literal.c_str(), numeric) == 1 ||
      inet_pton(AF_INET6, literal.c_str(), numeric) == 1) {
    return "";
  }
  sockaddr_storage peer = {};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
  if (peer.ss_family == AF_INET) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(&peer);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == IN_LOOPBACKNET) return "";
  } else if (peer.ss_family == AF_INET6) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_LOOPBACK(&address->sin6_addr)) return "";
  } else {
    return "";
  }
  char text[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, text, sizeof text, nullptr, 0,
                  NI_NUMERICHOST) != 0) {
    return "";
  }
  return text;
}

namespace {

// CheckHostIP as strict ssh applies it to a key that the host's name accepted: the address's
// lines under "[address]:port" must not list other keys only, nor, where the key was found under
// the bare name (a port other than 22 with nothing under "[host]:port"), the bare address's.
bool AddressListsAnotherKey(const KnownHostKeys& knownKeys, const KnownHostKeys& addressKeys,
                            const std::string& blob) {
  if (addressKeys.JudgeUnderName(blob) == HostKeyVerdict::kChanged) return true;
  const bool underBareName =
      knownKeys.LooksUpBareName() && knownKeys.JudgeUnderName(blob) == HostKeyVerdict::kUnknown;
  return underBareName && addressKeys.JudgeUnderBareName(blob) == HostKeyVerdict::kChanged;
}

}  // namespace

ReturnCode CheckHostKey(ssh_session session, const KnownHostKeys& knownKeys, int requiredRsaBits,
                        const std::vector<Key>& revoked, const KnownHostKeys* addressKeys) {
  std::string blob;
  // A key we cannot read is judged as one we were never told about.
  if (!ServerKeyBlob(session, &blob)) return MapHostKeyVerdict(HostKeyVerdict::kUnknown);
  // ssh refuses a small RSA key before it looks in any file, even a key listed there.
  Key key;
  const bool read = ReadKeyBlob(blob, &key);
  if (read && RsaModulusBits(key) != 0 && RsaModulusBits(key) < requiredRsaBits) {
    return MapHostKeyVerdict(HostKeyVerdict::kUnknown);
  }
  // The revoked keys count before any known_hosts line, as ssh looks at them first.
  const auto listed = [&key](const Key& other) { return SamePublicKey(key, other); };
  if (read && std::any_of(revoked.begin(), revoked.end(), listed)) {
    return MapHostKeyVerdict(HostKeyVerdict::kRevoked);
  }
  const HostKeyVerdict verdict = knownKeys.Judge(blob);
  if (verdict == HostKeyVerdict::kAccepted && addressKeys != nullptr &&
      AddressListsAnotherKey(knownKeys, *addressKeys, blob)) {
    return MapHostKeyVerdict(HostKeyVerdict::kChanged);
  }
  return MapHostKeyVerdict(verdict);
}

}  // namespace sshclient
