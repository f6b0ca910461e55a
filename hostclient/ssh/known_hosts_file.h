// The lines of a known_hosts file, read as ssh reads them: markers, the host field (patterns or
// a hashed name) and the key that follows it. The verdict on a host's key is known_hosts.h's.
#ifndef KARSODE_HOSTCLIENT_SSH_KNOWN_HOSTS_FILE_H
#define KARSODE_HOSTCLIENT_SSH_KNOWN_HOSTS_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "hostclient/ssh/key_blob.h"

namespace sshclient {

enum class Marker : uint8_t { kNone, kCertAuthority, kRevoked };

// A line that names hosts and goes on to a key: what ssh reads before it knows whether the line
// is for the host it looks up. Its parts are views into the text it was read from.
struct KnownHostsLine {
  Marker marker = Marker::kNone;
  std::string_view hosts;    // the host field: a comma-separated pattern list or a hashed name
  std::string_view keyText;  // from the key's type name to the end of what ssh reads of the line
  size_t keyOffset = 0;      // where keyText begins in the text
  size_t lineNumber = 0;     // counted from 1, as ssh counts the lines of a file
};

// Calls `visit` for each line of one file's text that ssh would go on to match against a host:
// comments, blank lines, lines with an unknown or doubled marker and lines that end after their
// host field are left out. The text is read where it lies, so a file costs no second copy.
void ForEachKnownHostsLine(std::string_view text,
                           const std::function<void(const KnownHostsLine&)>& visit);

// Whether a line's host field takes in `name` (as KnownHostsName gives it, in lower case): a
// hashed name "|1|salt|hash" when it is that name's hash, a pattern list otherwise.
bool HostFieldMatches(const std::string& name, std::string_view field);

// The key of a line: its type name, blanks, and its base64 blob, which must hold a key of that
// very type (and curve). False when ssh would not load it, short of the point of an ECDSA key,
// which is read as ReadKeyBlob reads it and checked only by IsSoundKey.
bool ParseLineKey(std::string_view keyText, Key* key);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_KNOWN_HOSTS_FILE_H
