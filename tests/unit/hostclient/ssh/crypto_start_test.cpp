// The random generator that session keys come from, after the client has set the crypto library
// up itself: that set-up leaves out the legacy name tables through which libcrypto also finds
// ciphers, and the generator must still get its cipher and stand ready at full strength.
#include "hostclient/ssh/crypto_start.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

TEST(CryptoStartTest, TheSharedRandomGeneratorIsReadyAtFullStrength) {
  sshclient::StartCrypto();
  unsigned char bytes[32];
  ASSERT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
  EVP_RAND_CTX* shared = RAND_get0_public(nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(EVP_RAND_get_state(shared), EVP_RAND_STATE_READY);
  EXPECT_EQ(EVP_RAND_get_strength(shared), 256U);
}

}  // namespace
