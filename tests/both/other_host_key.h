// A host key that no test host has, for known_hosts lines that list another key.
#ifndef KARSODE_TESTS_BOTH_OTHER_HOST_KEY_H
#define KARSODE_TESTS_BOTH_OTHER_HOST_KEY_H

#include <libssh/libssh.h>

#include <string>

// "ssh-ed25519 BASE64" of a new key; empty when libssh could not make one.
inline std::string OtherHostKey() {
  ssh_key key = nullptr;
  char* text = nullptr;
  std::string line;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) == SSH_OK &&
      ssh_pki_export_pubkey_base64(key, &text) == SSH_OK) {
    line = std::string("ssh-ed25519 ") + text;
  }
  ssh_string_free_char(text);
  ssh_key_free(key);
  return line;
}

#endif  // KARSODE_TESTS_BOTH_OTHER_HOST_KEY_H
