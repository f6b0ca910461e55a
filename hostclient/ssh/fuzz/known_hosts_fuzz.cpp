// Fuzz target: any known_hosts text is judged without a crash or a long wait, the verdict does
// not depend on which file holds the text nor on a line end after its last line, a revocation of
// the host's key always wins, and the algorithms offered are always the same six in some order.
// Read as a file of revoked keys, the same text never crashes, and a line with the key added to
// a list that was read revokes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostclient/ssh/key_blob.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/revoked_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sshclient;
  // A public Ed25519 key, only ever compared with.
  static const std::string kKeyBase64 =
      "AAAAC3NzaC1lZDI1NTE5AAAAIJ/l1Yy8unyaxscnCYC1Fe6UuQ6mGg3coGre1HT5Db2y";
  static std::string blob;
  if (blob.empty() && !DecodeBase64(kKeyBase64.c_str(), &blob)) abort();
  if (size == 0) return 0;
  // The first byte picks the port: 22 or another, so that both name forms are tried.
  unsigned int port = data[0] % 2 == 0 ? 22 : 2400;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // The texts outlive the verdicts, which read them again.
  const std::vector<std::string> userFile = {text, ""};
  const std::vector<std::string> globalFile = {"", text};
  const KnownHostKeys inUserFile(userFile, "127.0.0.1", port);
  HostKeyVerdict user = inUserFile.Judge(blob);
  HostKeyVerdict global = KnownHostKeys(globalFile, "127.0.0.1", port).Judge(blob);
  if (user != global) abort();
  // A line is what it holds: a line end after the last line changes nothing, nor does a file
  // before it that ends without one.
  if (text.empty() || text.back() != '\n') {
    const std::vector<std::string> ended = {text + "\n"};
    const std::vector<std::string> after = {"x", text};
    if (KnownHostKeys(ended, "127.0.0.1", port).Judge(blob) != user) abort();
    if (KnownHostKeys(after, "127.0.0.1", port).Judge(blob) != user) abort();
  }

  const std::vector<std::string> withRevocation = {text,
                                                   "\n@revoked * ssh-ed25519 " + kKeyBase64 + "\n"};
  if (KnownHostKeys(withRevocation, "127.0.0.1", port).Judge(blob) != HostKeyVerdict::kRevoked) {
    abort();
  }

  std::string algorithms = inUserFile.PreferredHostKeyAlgorithms();
  for (const char* name : {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                           "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256"}) {
    if (("," + algorithms + ",").find("," + std::string(name) + ",") == std::string::npos) {
      abort();
    }
  }
  if (algorithms.size() != 97) abort();

  std::vector<Key> revokedKeys;
  if (ReadRevokedKeys(text, &revokedKeys) == RevokedKeysText::kKeys) {
    Key key;
    if (!ParseKeyBlob(blob, &key)) abort();
    const std::string listed = text + "\nssh-ed25519 " + kKeyBase64 + "\n";
    if (ReadRevokedKeys(listed, &revokedKeys) != RevokedKeysText::kKeys) abort();
    bool found = false;
    for (const Key& revokedKey : revokedKeys) found = found || SamePublicKey(revokedKey, key);
    if (!found) abort();
  }
  return 0;
}
