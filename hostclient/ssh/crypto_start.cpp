// Sets the crypto library up once, before libssh first uses it.
#include "hostclient/ssh/crypto_start.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/native_failure.h"

namespace sshclient {
namespace {

// Whether the configuration file that libcrypto is about to load (OPENSSL_CONF's, or its
// default) fails to open for want of descriptors. libcrypto passes over a file it cannot open,
// whatever the reason, and runs with its defaults: providers, properties and the random
// generator's settings that the administrator chose would be lost without a word.
bool ConfigurationOutOfReach() {
  char* path = CONF_get1_default_config_file();
  if (path == nullptr) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  const int error = errno;
  OPENSSL_free(path);
  if (fd >= 0) close(fd);
  return fd < 0 && IsDescriptorShortage(error);
}

}  // namespace

ReturnCode StartCrypto() {
  static const ReturnCode started = [] {
    // Left to itself, libcrypto sets itself up on libssh's first random bytes with its defaults,
    // which cost about a quarter of a whole run and are of no use to one short run:
    // - the reason texts of every OpenSSL library: no OpenSSL text ever reaches our reports;
    // - a clean-up at exit that frees all of libcrypto's tables: the process ends right after
    //   the run and the kernel takes its memory back anyway (libssh wipes the session keys
    //   itself when the session is freed);
    // - the legacy name tables of every cipher and digest, which only the by-name lookups
    //   EVP_get_cipherbyname and EVP_get_digestbyname read, and then copies of all those names
    //   into the table of algorithm names. libssh never looks an algorithm up that way: it names
    //   them by their EVP_aes_256_ctr()-style objects and by the providers' own names, which
    //   the providers enter in that table themselves.
    // OPENSSL_INIT_LOAD_CONFIG keeps the administrator's openssl.cnf (providers, default
    // properties, the random generator's settings) in force as before. Its result is not ours to
    // judge: a configuration that fails to load fails libssh's own use of libcrypto just as it
    // would without this call. Running out of descriptors is the exception, since libcrypto then
    // goes on as if there were no file: the main file is tried first, and errno after the load
    // tells of an included file or a provider module that could not be opened.
    if (ConfigurationOutOfReach()) return kOutOfMemory;
    errno = 0;
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT |
                            OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                        nullptr);
    return IsDescriptorShortage(errno) ? kOutOfMemory : kOk;
  }();
  return started;
}

}  // namespace sshclient
