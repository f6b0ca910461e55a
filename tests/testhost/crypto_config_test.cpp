// karsode sets the crypto library up itself; the administrator's OpenSSL configuration must still
// apply to it exactly as it does when libcrypto sets itself up. OPENSSL_CONF stands in for
// /etc/ssl/openssl.cnf here.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace testhost {
namespace {

TEST(CryptoConfigurationTest, TheAdministratorsOpenSslConfigurationApplies) {
  TestHost host;
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  const char* const providers =
      "openssl_conf = openssl_init\n"
      "[openssl_init]\n"
      "providers = provider_sect\n"
      "[provider_sect]\n";
  const struct {
    const char* file;  // below the home; empty: the variable points at a file that is not there
    std::string text;
    const char* out;
    int exitStatus;
    const char* why;
  } rows[] = {
      {"null.cnf", std::string(providers) + "null = null_sect\n[null_sect]\nactivate = 1\n",
       "Connection attempt failed failed with return code 4019: A communications error "
       "occurred.\n",
       4, "a configuration that leaves no algorithms stops the run: it was read, not skipped"},
      {"default.cnf",
       std::string(providers) + "default = default_sect\n[default_sect]\nactivate = 1\n",
       "Command ran successfully", 0, "the default provider named explicitly works as before"},
      {"broken.cnf", "this is [ not a configuration\n", "Command ran successfully", 0,
       "libcrypto passes over a file it cannot parse, as it does without karsode's own set-up"},
      {"", "", "Command ran successfully", 0, "a missing file is passed over too"},
  };
  for (const auto& row : rows) {
    std::string path = home.path() + "/" + (row.file[0] == '\0' ? "missing.cnf" : row.file);
    if (row.file[0] != '\0') home.WriteFile(row.file, row.text);
    testsupport::ProcessResult result =
        RunKarsode(home, "true", host.system(), host.user(), host.password(), 60, {},
                   {{"OPENSSL_CONF", path}});
    EXPECT_EQ(result.out, row.out) << row.why;
    EXPECT_EQ(result.err, "") << row.why;
    EXPECT_EQ(result.exitStatus, row.exitStatus) << row.why;
  }
}

}  // namespace
}  // namespace testhost
