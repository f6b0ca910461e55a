// The random generator that session keys come from, after the client has set the crypto library
// up itself: that set-up leaves out the legacy name tables through which libcrypto also finds
// ciphers, and the generator must still get its cipher and stand ready at full strength.
#include "hostclient/ssh/crypto_start.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>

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

// What the start leaves out, read back: without it, libcrypto would set itself up with its
// defaults on first use and every lookup below would succeed. In a fresh process of its own, so
// that no other test's use of libcrypto has set it up first.
TEST(CryptoStartTest, LeavesOutTheTablesAndTextsThatOneRunNeverUses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sshclient::StartCrypto();
        unsigned char bytes[32];
        bool generated = RAND_bytes(bytes, sizeof bytes) == 1;
        bool noCipherNames = EVP_get_cipherbyname("aes-256-ctr") == nullptr;
        bool noDigestNames = EVP_get_digestbyname("sha256") == nullptr;
        bool noReasonTexts =
            ERR_reason_error_string(ERR_PACK(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT)) == nullptr;
        exit((generated ? 0 : 1) | (noCipherNames ? 0 : 2) | (noDigestNames ? 0 : 4) |
             (noReasonTexts ? 0 : 8));
      },
      ::testing::ExitedWithCode(0), "")
      << "exit status bits: 1 no random bytes, 2 cipher names, 4 digest names, 8 reason texts";
}

}  // namespace
