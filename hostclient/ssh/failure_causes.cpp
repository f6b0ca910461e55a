// The SSH client's causes for the system log line of a failed run.
#include "hostclient/ssh/failure_causes.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include <algorithm>

#include "hostclient/failure_cause.h"
#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/known_hosts_file.h"
#include "hostclient/ssh/stop_signal.h"

namespace sshclient {
namespace {

// Items are joined in order, and an empty list gives "". The separator goes in only once some text
// stands before it, so {"a", "b"} with " and " gives "a and b", with nothing to trim at either
// end.
std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// The key the host showed, in wire form and read; false when libssh cannot give it.
bool ServerKey(ssh_session session, std::string* type, std::string* fingerprint,
               std::string* blob) {
  // The key is freed in one place, after its last use in the base64 export. The only return before
  // that is the one for a key that was not obtained, so a new early return further down would have
  // to free it too.
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || key == nullptr) return false;
  const char* name = ssh_key_type_to_char(ssh_key_type(key));
  *type = name != nullptr ? name : "unknown";
  // The fingerprint is only for display. When the hash or its text cannot be made, *fingerprint
  // keeps what the caller had in it and the function goes on: the answer depends on the wire form
  // alone.
  unsigned char* hash = nullptr;
  size_t hashLength = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == 0) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
    if (text != nullptr) *fingerprint = text;
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
  }
  char* base64 = nullptr;
  const bool exported = ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK && base64 != nullptr;
  ssh_key_free(key);
  // The decoding has to come before base64 is freed, because it reads that text, and `exported`
  // keeps it from running on a null pointer.
  const bool decoded = exported && DecodeBase64(base64, blob);
  ssh_string_free_char(base64);
  return decoded;
}

// The first line of `texts` for `name` with marker `marker` whose key `accept` takes:
// "FILE line N", or "" when none.
template <typename Accept>
std::string FindLine(const std::vector<std::string>& files, const std::vector<std::string>& texts,
                     const std::string& name, Marker marker, Accept accept) {
  // files[f] is the name of the file whose content is texts[f], so the two lists must run in the
  // same order. The loop stops at the shorter one.
  for (size_t f = 0; f < texts.size() && f < files.size(); ++f) {
    // 0 stands for "no line yet", both for the callback and for the test after the walk.
    size_t found = 0;
    // The callback returns nothing and so cannot end the walk. The test of `found` makes the first
    // match stick and spares later lines the parsing. `accept` sees only keys that were parsed: a
    // line whose key cannot be read is passed over.
    ForEachKnownHostsLine(texts[f], [&](const KnownHostsLine& line) {
      Key key;
      if (found == 0 && line.marker == marker && HostFieldMatches(name, line.hosts) &&
          ParseLineKey(line.keyText, &key) && accept(key)) {
        found = line.lineNumber;
      }
    });
    if (found != 0) return files[f] + " line " + std::to_string(found);
  }
  return "";
}

// The lines of `text`, blank ones left out, carriage returns dropped.
std::vector<std::string> Lines(const std::string& text) {
  // "a\r\n\n b" gives "a" and " b": the empty line goes, while leading blanks of a kept line stay.
  // Since no blank line gets in, the last element is the last line with something to read, which
  // NoteProxyFailure relies on.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    // Without a final newline, `end` is the text's size, so this steps past it and ends the loop.
    start = end + 1;
  }
  return lines;
}

// The pointer answered points into `lines` and holds only while that vector lives unchanged; it is
// null when no line matches. Upper and lower case count as different.
const std::string* FirstLineWith(const std::vector<std::string>& lines, const char* text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return &line;
  }
  return nullptr;
}

}  // namespace

std::string ErrnoText(int errnoValue) {
  // strerror's texts are fixed English under the C locale karsode runs in; the number is kept
  // for a locale that translates them.
  return std::string(strerror(errnoValue)) + " (errno " + std::to_string(errnoValue) + ")";
}

// The Note functions below pass their finished cause through here, so the test for kOk stands in
// one place and they can build their text without asking first.
ReturnCode NoteCause(ReturnCode code, const std::string& cause) {
  if (code != kOk) NoteFailureCause(code, cause.c_str());
  return code;
}

std::string DescribeAddress(const sockaddr* address) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  // getnameinfo wants the size that belongs to the family. For a family other than the two IP ones
  // this length means nothing, but the family test below comes first and getnameinfo is then not
  // called. The numeric flags keep it from starting a name lookup of its own.
  socklen_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if ((address->sa_family != AF_INET && address->sa_family != AF_INET6) ||
      getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  return std::string(host) + " port " + port;
}

std::string DescribePeer(int fd) {
  // A connection that has broken has no socket left to ask: the host it went to is the one it
  // was made to.
  static std::string lastPeer;
  sockaddr_storage peer = {};
  socklen_t length = sizeof peer;
  if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    // This stores the answer even when it is "". A proxy's connection that is not an IP socket
    // thus clears the address remembered from an earlier connection, and callers fall back to
    // other words for the host.
    lastPeer = DescribeAddress(reinterpret_cast<const sockaddr*>(&peer));
  }
  return lastPeer;
}

ReturnCode NoteLookupFailure(ReturnCode code, const std::string& host, const std::string& port,
                             int result, int errnoValue) {
  // The cause is built as one sentence: host "h" and port "22" begin it with "name lookup of h
  // port 22 ", and an empty port leaves out " port 22". One of the three endings below completes
  // it.
  std::string cause = "name lookup of " + host + (port.empty() ? "" : " port " + port) + " ";
  if (result == 0) {
    cause += "did not finish within set-up's time";
  } else if (result == EAI_SYSTEM) {
    // getaddrinfo answers EAI_SYSTEM when the reason is in errno, so errnoValue counts only here.
    // It comes as a parameter because calls made since the lookup may have changed errno itself.
    cause += "failed: " + ErrnoText(errnoValue);
  } else {
    cause += std::string("failed: ") + gai_strerror(result);
  }
  return NoteCause(code, cause);
}

ReturnCode NoteSessionFailure(ReturnCode code, ssh_session session, const char* step,
                              bool timedOut) {
  const std::string peer = DescribePeer(ssh_get_fd(session));
  std::string cause = std::string(step) + " with " + (peer.empty() ? "the host" : peer) + " ";
  if (timedOut) {
    cause += "did not finish within set-up's time";
  } else {
    const char* error = ssh_get_error(session);
    cause += std::string("failed: ") + (error != nullptr && error[0] != '\0' ? error : "no reason");
  }
  return NoteCause(code, cause);
}

namespace {

// What the log line says of a host's key: the key offered, from where, the names it was looked
// up under, and the files read.
struct HostKeyFacts {
  // True only when libssh gave the key and its wire form could also be read. `key` may be used
  // only then; `blob` can be filled even when this is false.
  bool haveKey = false;
  Key key;
  std::string blob;
  std::string offered;             // "ssh-ed25519 key SHA256:..."
  std::string from;                // "offered by 192.0.2.1 port 22"
  std::string peer;                // "192.0.2.1 port 22", or "" through a proxy
  std::vector<std::string> names;  // the name looked up, and the bare name after it
  std::string lookedUp;            // "looked up as ..."
  std::string files;               // every known_hosts file read
};

HostKeyFacts GatherHostKeyFacts(ssh_session session, const HostConfiguration& configured,
                                const std::vector<std::string>& knownHostsFiles) {
  HostKeyFacts facts;
  const auto port = static_cast<unsigned int>(configured.port);
  std::string type, fingerprint;
  // The order matters: ServerKey fills the blob that ReadKeyBlob then reads.
  facts.haveKey =
      ServerKey(session, &type, &fingerprint, &facts.blob) && ReadKeyBlob(facts.blob, &facts.key);
  facts.offered = facts.haveKey ? type + " key " + fingerprint : "a key karsode cannot read";
  facts.peer = DescribePeer(ssh_get_fd(session));
  facts.from = "offered by " + (facts.peer.empty() ? configured.host : facts.peer);
  // An alias takes the place of both host and port, so it is the only name looked up. Either
  // branch adds at least one name, which lets NoteHostKeyRefusal use names[0] unchecked.
  if (!configured.hostKeyAlias.empty()) {
    facts.names.push_back(configured.hostKeyAlias);
  } else {
    facts.names.push_back(KnownHostsName(configured.host, port));
    // As ssh does, a host on another port than 22 is looked up under its bare name too.
    if (port != 22) facts.names.push_back(KnownHostsName(configured.host, 22));
  }
  facts.lookedUp = "looked up as " + Joined(facts.names, " and ");
  facts.files = knownHostsFiles.empty() ? "no files" : Joined(knownHostsFiles, ", ");
  return facts;
}

// The first line under any of `names`, in their order (see FindLine).
template <typename Accept>
std::string FindLineUnder(const std::vector<std::string>& files,
                          const std::vector<std::string>& texts,
                          const std::vector<std::string>& names, Marker marker, Accept accept) {
  // Names come before files: a line for the first name in the last file wins over a line for the
  // second name in the first file. The lowered name serves the search only; messages show the name
  // as configured.
  for (const std::string& name : names) {
    std::string where = FindLine(files, texts, AsciiLowered(name), marker, accept);
    if (!where.empty()) return where;
  }
  return "";
}

}  // namespace

ReturnCode NoteHostKeyRefusal(ReturnCode code, ssh_session session,
                              const HostConfiguration& configured,
                              const std::vector<std::string>& knownHostsFiles,
                              const std::vector<std::string>& knownHostsTexts,
                              const KnownHostKeys& knownKeys, const std::vector<Key>& revokedKeys) {
  // The code says only that the key was refused, so the reason is worked out again below from the
  // key and the files. The first test that fits decides the wording, which makes their order part
  // of the result, and an unknown key is what remains at the end.
  if (code != kSecurityError) return code;
  const HostKeyFacts facts = GatherHostKeyFacts(session, configured, knownHostsFiles);
  const std::string key = "the " + facts.offered + " " + facts.from;
  // 0 means there is no size to compare, as when the key could not be read, and must not pass for
  // a small key. With 1024 bits and a required 2048 the cause ends "has 1024 bits, fewer than
  // RequiredRSASize 2048".
  const int bits = facts.haveKey ? RsaModulusBits(facts.key) : 0;
  if (bits != 0 && bits < configured.requiredRsaBits) {
    return NoteCause(code, "host key not accepted: " + key + " has " + std::to_string(bits) +
                               " bits, fewer than RequiredRSASize " +
                               std::to_string(configured.requiredRsaBits));
  }
  // Compares against facts.key, which is filled only when haveKey is true, so both uses below test
  // haveKey first.
  const auto same = [&facts](const Key& other) { return SamePublicKey(facts.key, other); };
  if (facts.haveKey && std::any_of(revokedKeys.begin(), revokedKeys.end(), same)) {
    return NoteCause(code, "host key revoked: " + key + " is listed in " +
                               configured.revokedHostKeysFile + " (RevokedHostKeys)");
  }
  // Looked for before the verdict is asked, so that a key marked @revoked is reported as revoked
  // whatever the unmarked lines say of it.
  const std::string revokedAt = facts.haveKey ? FindLineUnder(knownHostsFiles, knownHostsTexts,
                                                              facts.names, Marker::kRevoked, same)
                                              : "";
  if (!revokedAt.empty()) {
    return NoteCause(code, "host key revoked: " + key + " is marked @revoked in " + revokedAt);
  }
  // A key that could not be read has no blob worth judging. Taking it as unknown leads to the last
  // return, where the text says "a key karsode cannot read".
  const HostKeyVerdict verdict =
      facts.haveKey ? knownKeys.Judge(facts.blob) : HostKeyVerdict::kUnknown;
  if (verdict == HostKeyVerdict::kChanged) {
    // The offered key is not the listed one, so there is no key to search for: any readable key on
    // an unmarked line will do, and the first such line is named. If none turns up, the cause
    // names all the files read instead.
    const std::string listedAt = FindLineUnder(knownHostsFiles, knownHostsTexts, facts.names,
                                               Marker::kNone, [](const Key&) { return true; });
    return NoteCause(code, "host key changed: " + key + ", " + facts.lookedUp +
                               ", is not the key listed in " +
                               (listedAt.empty() ? facts.files : listedAt) +
                               "; if the host's key was changed on purpose, replace that line");
  }
  if (verdict == HostKeyVerdict::kAccepted) {
    // Accepted under its name, refused by CheckHostIP: the address lists other keys.
    return NoteCause(code, "host key changed: " + key + " is listed for " + facts.names[0] +
                               ", but the lines for the address " + facts.peer +
                               " list another key (CheckHostIP) in " + facts.files);
  }
  return NoteCause(code, "host key unknown: " + key + ", " + facts.lookedUp +
                             ", is in none of the known_hosts files read: " + facts.files);
}

ReturnCode NoteProxyFailure(ReturnCode code, const std::vector<std::string>& jumpHosts,
                            const std::string& errorOutput) {
  const std::vector<std::string> lines = Lines(errorOutput);
  if (code == kSecurityError) {
    // ssh names the host whose key it refused in one line and, for a changed key, the line of
    // the key it has in another.
    const std::string* about = FirstLineWith(lines, "host key is known for");
    // Each phrase is tried on all lines before the next one, so a late line with an earlier phrase
    // wins. The last two differ only in their capital, since the search minds case.
    if (about == nullptr) about = FirstLineWith(lines, "Host key for");
    if (about == nullptr) about = FirstLineWith(lines, "host key for");
    const std::string* offending = FirstLineWith(lines, "Offending");
    // A proxy command of the user's own that runs ssh (ssh -W) refuses a hop's key the same way.
    std::string hop = jumpHosts.empty() ? "the proxy command's hop" : "a jump host";
    // Names the hop when ssh's line contains it: with hops "a" and "b.example" and a line about
    // b.example, unless a later hop matches too, `hop` becomes "jump host b.example". With no
    // match the general wording stays.
    for (const std::string& jumpHost : jumpHosts) {
      if (about != nullptr && about->find(jumpHost) != std::string::npos) {
        hop = "jump host " + jumpHost;
      }
    }
    std::string cause =
        "host key of " + hop + " refused by " + (jumpHosts.empty() ? "its ssh" : "the jump ssh");
    if (about != nullptr) cause += ": " + *about;
    if (offending != nullptr) cause += "; " + *offending;
    return NoteCause(code, cause);
  }
  const std::string via =
      jumpHosts.empty() ? "proxy command" : "jump ssh through " + Joined(jumpHosts, ",");
  const std::string last = lines.empty() ? "(it wrote no error output)" : lines.back();
  return NoteCause(code, "the " + via +
                             " ended the connection before the host answered; its last error "
                             "line: " +
                             last);
}

ReturnCode NoteStoppedInSetUp(ReturnCode code, int signal) {
  return NoteCause(code, std::string("karsode was stopped by signal ") + StopSignalName(signal) +
                             " during set-up");
}

ReturnCode NoteRunFailure(ReturnCode code, RunStage stage, ssh_session session,
                          const std::vector<std::string>& messages) {
  const std::string peer = DescribePeer(ssh_get_fd(session));
  const std::string host = peer.empty() ? "the host" : peer;
  // Only kRan leaves the switch; the other two stages return inside it and do not look at
  // `messages`.
  switch (stage) {
    case RunStage::kChannel: {
      const char* error = ssh_get_error(session);
      return NoteCause(code, host + " did not open a session channel for the command: " +
                                 (error != nullptr && error[0] != '\0' ? error : "no reason"));
    }
    case RunStage::kExec:
      // Only kCommandRefused means that the host answered no. Any other code at this stage is told
      // as a missing answer.
      return NoteCause(code, code == kCommandRefused
                                 ? host + " refused to run the command (exec request denied)"
                                 : host +
                                       " did not answer the exec request: the connection "
                                       "broke or went silent");
    case RunStage::kRan:
      break;
  }
  // Also guards what follows: back() needs an element, and size() - 1 would wrap round to a huge
  // count on an empty list.
  if (messages.empty()) return NoteCause(code, "the run on " + host + " failed");
  // The last message says how the command ended; the others are its error output.
  std::string ending = messages.back();
  // The ending becomes the start of a longer sentence, so its full stop and its capital go:
  // "Command exited with status 1." turns into "command exited with status 1", followed by " on "
  // and the host.
  if (!ending.empty() && ending.back() == '.') ending.pop_back();
  if (!ending.empty() && ending[0] >= 'A' && ending[0] <= 'Z') {
    ending[0] = static_cast<char>(ending[0] - 'A' + 'a');
  }
  const size_t errorLines = messages.size() - 1;
  const char* const lost = "the connection to the host was lost";
  // A prefix test on the text as already lowered, hence the small "the" in `lost`. A lost
  // connection gets its own wording so that the peer's address stands where the message says only
  // "the host".
  std::string cause = ending.compare(0, strlen(lost), lost) == 0
                          ? "the connection to " + host + " was lost while the command ran; "
                          : ending + " on " + host + "; ";
  if (errorLines == 0) {
    cause += "it wrote no error output";
    // The whole text must match, so status 12 gets no hint. The comparison depends on the exact
    // wording of the ending message: if that changes, this has to change with it.
    if (ending == "command exited with status 1") {
      cause +=
          " (as every command of an account whose login shell is nologin or false does: "
          "check the account's shell on the host)";
    }
  } else {
    // The count is of messages, not of lines written: as ErrorOutput::Finish builds the list, a
    // long line fills several messages, and the notes about output not kept are messages too.
    cause += "its error output is in the report (" + std::to_string(errorLines) + " " +
             (errorLines == 1 ? "message" : "messages") + ")";
  }
  return NoteCause(code, cause);
}

}  // namespace sshclient
