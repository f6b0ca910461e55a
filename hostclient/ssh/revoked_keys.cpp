// A RevokedHostKeys file, read line by line as ssh reads a plain list of keys.
#include "hostclient/ssh/revoked_keys.h"

#include <cstring>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/known_hosts_file.h"

namespace sshclient {
namespace {

// The eight bytes a key revocation list begins with.
const char kKeyRevocationListMagic[] = "SSHKRL\n";  // and its terminating NUL
const size_t kKeyRevocationListMagicSize = sizeof kKeyRevocationListMagic;

enum class LineKey { kKey, kPassedOver, kUnusable };

// One line, its end of line kept: ssh reads lines as C strings, so a NUL ends one.
LineKey ReadLine(const std::string& line, Key* key) {
  const char* cp = line.c_str();
  while (IsAsciiBlank(*cp)) ++cp;
  if (*cp == '#' || *cp == '\n' || *cp == '\0') return LineKey::kPassedOver;
  const std::string keyText(cp);
  if (ParseLineKey(keyText, key)) return IsSoundKey(*key) ? LineKey::kKey : LineKey::kUnusable;
  // The one key ssh passes over rather than fail on: an RSA key too small to be used at all,
  // once the line has named a type ssh knows.
  const size_t space = strcspn(cp, " \t");
  KeyType type = KeyType::kUnspecified;
  int curve = -1;
  if (cp[space] == '\0' || !KeyTypeFromName(std::string(cp, space), &type, &curve)) {
    return LineKey::kUnusable;
  }
  const char* blobText = cp + space;
  while (IsAsciiBlank(*blobText)) ++blobText;
  std::string blob;
  if (DecodeBase64(std::string(blobText, strcspn(blobText, " \t")).c_str(), &blob) &&
      IsShortRsaKeyBlob(blob)) {
    return LineKey::kPassedOver;
  }
  return LineKey::kUnusable;
}

}  // namespace

RevokedKeysText ReadRevokedKeys(const std::string& text, std::vector<Key>* keys) {
  keys->clear();
  if (text.compare(0, kKeyRevocationListMagicSize,
                   std::string(kKeyRevocationListMagic, kKeyRevocationListMagicSize)) == 0) {
    return RevokedKeysText::kKeyRevocationList;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    Key key;
    switch (ReadLine(text.substr(start, end - start), &key)) {
      case LineKey::kKey:
        keys->push_back(std::move(key));
        break;
      case LineKey::kPassedOver:
        break;
      case LineKey::kUnusable:
        keys->clear();
        return RevokedKeysText::kUnusable;
    }
    start = end;
  }
  return RevokedKeysText::kKeys;
}

}  // namespace sshclient
