// Judging a host's key by the known_hosts files, line for line as OpenSSH's ssh reads them, so
// that a key is trusted exactly when `ssh -o StrictHostKeyChecking=yes` would trust it: host
// patterns with `*`, `?`, `!` and comma lists, `[host]:port` names, hashed `|1|` names,
// `@revoked` lines in any file and any place, `@cert-authority` lines (which vouch for no plain
// key), and malformed lines skipped. No network: the texts come in, a verdict goes out.
#ifndef KARSODE_HOSTCLIENT_SSH_KNOWN_HOSTS_H
#define KARSODE_HOSTCLIENT_SSH_KNOWN_HOSTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "hostclient/ssh/key_blob.h"
#include "hostclient/ssh/known_hosts_file.h"

namespace sshclient {

enum class HostKeyVerdict {
  kAccepted,  // a plain line for the host lists this very key, and no @revoked line names it
  kUnknown,   // no plain line for the host lists any key
  kChanged,   // lines for the host list other keys only (of this type or another)
  kRevoked,   // an @revoked line for the host names this key, whatever other lines say
};

// The name under which a host's keys are looked up: the host name in lower case or the address
// in its standard form (`::1` however it was written), and "[host]:port" for any port but 22.
std::string KnownHostsName(const std::string& host, unsigned int port);

// A line for the host whose key ParseLineKey reads: where it stands, and enough of its key to
// find the lines that may list a given key without reading every key again. The key itself is
// read from the file's text when a verdict needs it, so that a large file costs no copy of its
// keys. (The point of an ECDSA key is checked only where the verdict depends on it.)
struct KnownHostsEntry {
  uint32_t keyDigest = 0;   // KeyDigest of the key: equal for equal public keys
  uint32_t lineNumber = 0;  // counted from 1
  uint32_t keyOffset = 0;   // where the line's key text begins in its file's text
  KeyType type = KeyType::kUnspecified;
  uint32_t file = 0;  // which of the texts, in the order given
  int16_t nid = -1;   // the curve of an ECDSA key, -1 otherwise
  Marker marker = Marker::kNone;
  bool underName = false;      // listed under KnownHostsName(host, port), or the alias
  bool underBareName = false;  // listed under the bare name, for a port other than 22
};

// What the known_hosts files say about one host, read once before connecting: the host-key
// algorithms to ask for, and then the verdict on the key the host shows.
class KnownHostKeys {
 public:
  // From the texts of the files in the order ssh reads them (by default ~/.ssh/known_hosts,
  // ~/.ssh/known_hosts2, /etc/ssh/ssh_known_hosts, /etc/ssh/ssh_known_hosts2; a missing file is
  // an empty text), for `host` and `port`: the name or address we connect to, and the port. A
  // `hostKeyAlias` (HostKeyAlias) is looked up instead, as it is written and without the port.
  // The texts are read again when a key is judged: they must outlive this object.
  KnownHostKeys(const std::vector<std::string>& fileTexts, const std::string& host,
                unsigned int port, const std::string& hostKeyAlias = std::string());
  KnownHostKeys(std::vector<std::string>&& fileTexts, const std::string& host, unsigned int port,
                const std::string& hostKeyAlias = std::string()) = delete;

  // Judges `serverKeyBlob` (the key in SSH wire form, as the host sent it). As ssh does, a host
  // on a port other than 22 for which no key at all is listed under "[host]:port" is looked up
  // again under its bare name, and accepted when the key is listed (and not revoked) there; a
  // host key alias is never looked up again.
  HostKeyVerdict Judge(const std::string& serverKeyBlob) const;

  // The verdicts that Judge puts together: the lines under the name itself (or the alias) alone,
  // and under the bare name alone (kUnknown where no bare name is looked up).
  HostKeyVerdict JudgeUnderName(const std::string& serverKeyBlob) const;
  HostKeyVerdict JudgeUnderBareName(const std::string& serverKeyBlob) const;
  // Whether Judge looks the bare name up when nothing is listed under the name itself.
  bool LooksUpBareName() const { return bareNameToo_; }

  // The lines for the host whose keys ssh would load, in the order it reads them, each with its
  // file (the index of its text) and line: what a report of the verdict can point to.
  const std::vector<KnownHostsEntry>& entries() const { return entries_; }

  // The host-key algorithms to offer, comma-separated, in the order ssh offers them: when the
  // files hold no usable Ed25519 key under "[host]:port" but keys of other types, the algorithms
  // of those types come first, so that the host presents a key we can judge rather than one we
  // were never told about. Only plain (not certificate) algorithms.
  std::string PreferredHostKeyAlgorithms() const;

  // `algorithms`, a comma-separated list of host-key algorithms that the user's configuration
  // built on ssh's default, ordered as ssh orders such a list: as it stands when the files hold a
  // usable key of the first one's type under "[host]:port"; otherwise the algorithms of the key
  // types they hold there first (and every certificate algorithm, where an @cert-authority line
  // names the host), each part in the list's own order.
  std::string OrderedByKnownTypes(const std::string& algorithms) const;

 private:
  enum class Under { kName, kBareName };
  HostKeyVerdict JudgeUnder(Under under, const Key& server, uint32_t serverDigest) const;
  bool HasUsableKeyOfType(KeyType type, int nid) const;
  bool IsRevoked(const Key& key, uint32_t digest, Under under) const;
  bool ReadEntryKey(const KnownHostsEntry& entry, Key* key) const;

  const std::vector<std::string>* texts_;
  std::vector<KnownHostsEntry> entries_;  // in the order ssh reads them
  bool bareNameToo_ = false;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_KNOWN_HOSTS_H
