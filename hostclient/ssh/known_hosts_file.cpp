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
bool MatchHashedName(const std::string& name, const std::string& field) {
  if (field.compare(0, 3, "|1|") != 0) return false;
  size_t end = field.find('|', 3);
  if (end == std::string::npos || end == 3 || end - 3 > 1024) return false;
  std::string salt;
  if (!DecodeBase64(field.substr(3, end - 3).c_str(), &salt) || salt.size() != 20) return false;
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

// The marker at `*at`, if any, moving past it and the blanks after it. False for a line that ssh
// skips: an unknown marker, or more than one.
bool ReadMarker(const char** at, Marker* marker) {
  const char* cp = *at;
  *marker = Marker::kNone;
  while (*cp == '@') {
    if (*marker != Marker::kNone) return false;
    // The marker ends at its first blank. ssh ends it at the line's first space, and at its
    // first tab only when the line has no space, so that `@revoked`, a tab, and a host pattern
    // and key with a space later on the line is an unknown marker to ssh and its revocation is
    // silently lost. It is read here as the revocation it was written to be.
    const char* end = cp + strcspn(cp, " \t");
    if (*end == '\0' || end - cp <= 1 || end - cp >= 32) return false;
    std::string word(cp, static_cast<size_t>(end - cp));
    if (word == "@cert-authority") {
      *marker = Marker::kCertAuthority;
    } else if (word == "@revoked") {
      *marker = Marker::kRevoked;
    } else {
      return false;
    }
    cp = end;
    while (IsAsciiBlank(*cp)) ++cp;
  }
  *at = cp;
  return true;
}

// Adds the line at `line` when ssh would go on to match its host field. `line` is the line's own
// bytes and two NULs after them; ssh cuts a line at its first NUL and steps one byte past the
// end of the host field whatever ended it, so after a NUL there the rest of the line is still
// read, while a line that ends after its host field has no key.
void ParseLineBytes(char* line, std::vector<KnownHostsLine>* lines) {
  const char* cp = line;
  while (IsAsciiBlank(*cp)) ++cp;
  if (*cp == '\0' || *cp == '#') return;
  KnownHostsLine parsed;
  if (!ReadMarker(&cp, &parsed.marker)) return;
  char* end = line + (cp - line);
  while (*end != '\0' && !IsAsciiBlank(*end)) ++end;
  parsed.hosts.assign(cp, static_cast<size_t>(end - cp));
  *end = '\0';
  const char* keyAt = end + 1;
  while (IsAsciiBlank(*keyAt)) ++keyAt;
  if (*keyAt == '\0' || *keyAt == '#') return;
  parsed.keyText = keyAt;
  lines->push_back(std::move(parsed));
}

}  // namespace

std::vector<KnownHostsLine> ParseKnownHostsText(const std::string& text) {
  // Each line in a buffer of its own. ssh 9.2 read every line into one buffer that it reused, so
  // that a last line without a line end, cut short after its host field, read on into what the
  // line before had left there (`x KEY` and then `*` trusted KEY for every host); later releases
  // skip such a line. A line here is exactly what it holds, and no line lends bytes to another.
  std::vector<KnownHostsLine> lines;
  std::string buffer;
  size_t start = 0;
  while (start < text.size()) {
    size_t newline = text.find('\n', start);
    size_t end = newline != std::string::npos ? newline : text.size();
    buffer.assign(text, start, end - start);
    buffer.append(2, '\0');
    ParseLineBytes(buffer.data(), &lines);
    start = end + 1;
  }
  return lines;
}

bool HostFieldMatches(const std::string& name, const std::string& field) {
  if (!field.empty() && field[0] == '|') return MatchHashedName(name, field);
  return MatchPatternList(name, field, PatternCase::kIgnored);
}

bool ParseLineKey(const std::string& keyText, Key* key) {
  const char* cp = keyText.c_str();
  size_t space = strcspn(cp, " \t");
  if (cp[space] == '\0') return false;
  KeyType type = KeyType::kUnspecified;
  int curve = -1;
  if (!KeyTypeFromName(std::string(cp, space), &type, &curve)) return false;
  cp += space;
  while (IsAsciiBlank(*cp)) ++cp;
  if (*cp == '\0') return false;
  std::string blobText(cp, strcspn(cp, " \t"));
  std::string blob;
  if (!DecodeBase64(blobText.c_str(), &blob)) return false;
  if (!ReadKeyBlob(blob, key)) return false;
  if (key->type != type) return false;
  if (IsEcdsaVariant(type) && key->nid != curve) return false;
  return true;
}

}  // namespace sshclient
