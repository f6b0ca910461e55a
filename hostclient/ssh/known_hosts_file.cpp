// known_hosts lines as ssh reads them: a line counts only when ssh would load it.
#include "hostclient/ssh/known_hosts_file.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include <algorithm>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/match.h"

namespace sshclient {
namespace {

// A hashed name, "|1|" salt "|" HMAC-SHA1(salt, name), both in base64; ssh compares the whole
// field with the hash it computes, so only the canonical spelling of the salt can match.
bool MatchHashedName(const std::string& name, std::string_view field) {
  if (field.substr(0, 3) != "|1|") return false;
  size_t end = field.find('|', 3);
  if (end == std::string_view::npos || end == 3 || end - 3 > 1024) return false;
  std::string salt;
  if (!DecodeBase64(std::string(field.substr(3, end - 3)).c_str(), &salt) || salt.size() != 20) {
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest,
           &digestLength) == nullptr) {
    return false;
  }
  std::string expected = "|1|" +
                         EncodeBase64(reinterpret_cast<const unsigned char*>(salt.data()), 20) +
                         "|" + EncodeBase64(digest, digestLength);
  return expected == field;
}

// One line's bytes, read as ssh reads its line buffer: a C string, so that a NUL byte and the end
// of the line both read as NUL.
class LineBytes {
 public:
  explicit LineBytes(std::string_view bytes) : bytes_(bytes) {}
  char At(size_t at) const { return at < bytes_.size() ? bytes_[at] : '\0'; }
  // From `at` to the next NUL.
  std::string_view CString(size_t at) const {
    if (at >= bytes_.size()) return std::string_view();
    std::string_view rest = bytes_.substr(at);
    return rest.substr(0, rest.find('\0'));
  }
  std::string_view Part(size_t from, size_t to) const { return bytes_.substr(from, to - from); }

 private:
  std::string_view bytes_;
};

// The marker at `*at`, if any, moving past it and the blanks after it. False for a line that ssh
// skips: an unknown marker, or more than one.
bool ReadMarker(const LineBytes& line, size_t* at, Marker* marker) {
  size_t cp = *at;
  *marker = Marker::kNone;
  while (line.At(cp) == '@') {
    if (*marker != Marker::kNone) return false;
    // The marker ends at its first blank. ssh ends it at the line's first space, and at its
    // first tab only when the line has no space, so that `@revoked`, a tab, and a host pattern
    // and key with a space later on the line is an unknown marker to ssh and its revocation is
    // silently lost. It is read here as the revocation it was written to be.
    size_t end = cp;
    while (line.At(end) != '\0' && !IsAsciiBlank(line.At(end))) ++end;
    if (line.At(end) == '\0' || end - cp <= 1 || end - cp >= 32) return false;
    const std::string_view word = line.Part(cp, end);
    if (word == "@cert-authority") {
      *marker = Marker::kCertAuthority;
    } else if (word == "@revoked") {
      *marker = Marker::kRevoked;
    } else {
      return false;
    }
    cp = end;
    while (IsAsciiBlank(line.At(cp))) ++cp;
  }
  *at = cp;
  return true;
}

// Reads the line at `bytes` into `parsed`, true when ssh would go on to match its host field. ssh
// cuts a line at its first NUL and steps one byte past the end of the host field whatever ended
// it, so after a NUL there the rest of the line is still read, while a line that ends after its
// host field has no key.
bool ReadLine(std::string_view bytes, KnownHostsLine* parsed) {
  const LineBytes line(bytes);
  size_t cp = 0;
  while (IsAsciiBlank(line.At(cp))) ++cp;
  if (line.At(cp) == '\0' || line.At(cp) == '#') return false;
  if (!ReadMarker(line, &cp, &parsed->marker)) return false;
  size_t end = cp;
  while (line.At(end) != '\0' && !IsAsciiBlank(line.At(end))) ++end;
  parsed->hosts = line.Part(cp, end);
  size_t keyAt = end + 1;
  while (IsAsciiBlank(line.At(keyAt))) ++keyAt;
  if (line.At(keyAt) == '\0' || line.At(keyAt) == '#') return false;
  parsed->keyText = line.CString(keyAt);
  parsed->keyOffset = keyAt;
  return true;
}

}  // namespace

void ForEachKnownHostsLine(std::string_view text,
                           const std::function<void(const KnownHostsLine&)>& visit) {
  // Each line is read on its own bytes. ssh 9.2 read every line into one buffer that it reused,
  // so that a last line without a line end, cut short after its host field, read on into what
  // the line before had left there (`x KEY` and then `*` trusted KEY for every host); later
  // releases skip such a line. A line here is exactly what it holds, and no line lends bytes to
  // another.
  size_t start = 0;
  size_t lineNumber = 0;
  while (start < text.size()) {
    ++lineNumber;
    size_t newline = text.find('\n', start);
    size_t end = newline != std::string_view::npos ? newline : text.size();
    KnownHostsLine parsed;
    if (ReadLine(text.substr(start, end - start), &parsed)) {
      parsed.keyOffset += start;
      parsed.lineNumber = lineNumber;
      visit(parsed);
    }
    start = end + 1;
  }
}

bool HostFieldMatches(const std::string& name, std::string_view field) {
  if (!field.empty() && field[0] == '|') return MatchHashedName(name, field);
  return MatchPatternList(name, field, PatternCase::kIgnored);
}

bool ParseLineKey(std::string_view keyText, Key* key) {
  // keyText holds no NUL: it ends where ssh's reading of the line ends.
  const size_t space = keyText.find_first_of(" \t");
  if (space == std::string_view::npos) return false;
  KeyType type = KeyType::kUnspecified;
  int curve = -1;
  if (!KeyTypeFromName(std::string(keyText.substr(0, space)), &type, &curve)) return false;
  size_t blobAt = space;
  while (blobAt < keyText.size() && IsAsciiBlank(keyText[blobAt])) ++blobAt;
  if (blobAt == keyText.size()) return false;
  const std::string_view rest = keyText.substr(blobAt);
  const std::string blobText(rest.substr(0, rest.find_first_of(" \t")));
  std::string blob;
  if (!DecodeBase64(blobText.c_str(), &blob)) return false;
  if (!ReadKeyBlob(blob, key)) return false;
  if (key->type != type) return false;
  if (IsEcdsaVariant(type) && key->nid != curve) return false;
  return true;
}

}  // namespace sshclient
