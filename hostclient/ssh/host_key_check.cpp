// known_hosts read once before the key exchange, and the host's key judged by them after it.
#include "hostclient/ssh/host_key_check.h"

#include "hostclient/ssh/algorithm_lists.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/key_blob.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/local_file.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/paths.h"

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

}  // namespace

ReturnCode ReadKnownHosts(const std::string& sshDirectory, std::vector<std::string>* texts) {
  texts->clear();
  for (const std::string& path :
       {sshDirectory + "/" + kUserKnownHostsName, sshDirectory + "/" + kUserKnownHosts2Name,
        std::string(kSystemKnownHostsPath), std::string(kSystemKnownHosts2Path)}) {
    std::string text;
    ReturnCode code = MapKnownHostsFile(ReadLocalFile(path, &text));
    if (code != kOk) return code;
    texts->push_back(std::move(text));
  }
  return kOk;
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

ReturnCode CheckHostKey(ssh_session session, const KnownHostKeys& knownKeys) {
  std::string blob;
  // A key we cannot read is judged as one we were never told about.
  HostKeyVerdict verdict =
      ServerKeyBlob(session, &blob) ? knownKeys.Judge(blob) : HostKeyVerdict::kUnknown;
  return MapHostKeyVerdict(verdict);
}

}  // namespace sshclient
