// Every key exchange, host key, cipher and MAC that both libssh and OpenSSH offer works from start
// to finish against OpenSSH's sshd. The client sets the crypto library up itself, without the
// legacy by-name tables of ciphers and digests, so each algorithm must still be found when it is
// negotiated; sshd's own log says which one was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/sshd/sshd_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace sshdtest;

const char kKeygen[] = "/usr/bin/ssh-keygen";

// What sshd is told to accept: everything both sides have, the older ones included.
const char kAllCiphers[] =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr,aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc";
const char kAllMacs[] =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,"
    "hmac-sha2-256,hmac-sha2-512,hmac-sha1";
const char kAllKex[] =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1";
const char kAllHostKeys[] =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";

// The host keys besides the fixture's own ed25519 key, made once for all rows.
struct ExtraKeys {
  std::string dir;
  std::vector<std::string> paths;
  std::string error;
  ~ExtraKeys() { testsupport::RemoveTree(dir); }
};

std::unique_ptr<ExtraKeys> MakeExtraKeys() {
  auto keys = std::make_unique<ExtraKeys>();
  char pattern[] = "/tmp/karsode-hostkeys-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    keys->error = "mkdtemp failed";
    return keys;
  }
  keys->dir = pattern;
  // sshd reads them as whoever runs the tests; the throwaway account never needs them.
  chmod(keys->dir.c_str(), 0755);
  const struct {
    const char* type;
    const char* bits;
  } kinds[] = {{"rsa", "2048"}, {"ecdsa", "256"}, {"ecdsa", "384"}, {"ecdsa", "521"}};
  for (const auto& kind : kinds) {
    std::string path = keys->dir + "/host_" + kind.type + kind.bits;
    ProcessResult made =
        RunProcess({kKeygen, "-q", "-t", kind.type, "-b", kind.bits, "-N", "", "-f", path});
    if (made.exitStatus != 0) {
      keys->error = "ssh-keygen -t " + std::string(kind.type) + " failed: " + made.err;
      return keys;
    }
    keys->paths.push_back(path);
  }
  return keys;
}

// The "type base64" part of a public key file.
std::string PublicKey(const std::string& path) {
  std::string text = ReadFile(path + ".pub");
  size_t first = text.find(' ');
  size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
  return text.substr(0, second == std::string::npos ? text.find('\n') : second);
}

// sshd's options for a host that offers every algorithm both ends know, with the extra host keys
// at `keyPaths`, logging what it negotiates.
std::vector<std::string> EverythingOffered(const std::vector<std::string>& keyPaths) {
  std::vector<std::string> options = {
      "--config-line", "LogLevel DEBUG1",
      "--config-line", std::string("Ciphers ") + kAllCiphers,
      "--config-line", std::string("MACs ") + kAllMacs,
      "--config-line", std::string("KexAlgorithms ") + kAllKex,
      "--config-line", std::string("HostKeyAlgorithms ") + kAllHostKeys};
  for (const std::string& path : keyPaths) {
    options.push_back("--config-line");
    options.push_back("HostKey " + path);
  }
  return options;
}

TEST(SshdAlgorithmsTest, EveryNegotiatedAlgorithmWorks) {
  struct stat keygen;
  if (stat(kKeygen, &keygen) != 0) GTEST_SKIP() << kKeygen << " is not installed (openssh-client)";
  auto keys = MakeExtraKeys();
  ASSERT_TRUE(keys->error.empty()) << keys->error;
  START_SSHD(sshd, EverythingOffered(keys->paths));

  TempHome home;
  const std::string pattern = "[127.0.0.1]:" + sshd->Port();
  home.AddKnownHost(pattern, sshd->env.at("SSHD_HOSTKEY_PUB"));
  for (const std::string& path : keys->paths) home.AddKnownHost(pattern, PublicKey(path));

  const struct {
    const char* clientConfig;  // the lines of ~/.ssh/config that choose the algorithm
    const char* logged;        // what sshd logs when it was chosen
  } rows[] = {
      // Key exchange: each needs its own curve or group and its own hash.
      {"KexAlgorithms curve25519-sha256", "kex: algorithm: curve25519-sha256 "},
      {"KexAlgorithms curve25519-sha256@libssh.org",
       "kex: algorithm: curve25519-sha256@libssh.org "},
      {"KexAlgorithms ecdh-sha2-nistp256", "kex: algorithm: ecdh-sha2-nistp256 "},
      {"KexAlgorithms ecdh-sha2-nistp384", "kex: algorithm: ecdh-sha2-nistp384 "},
      {"KexAlgorithms ecdh-sha2-nistp521", "kex: algorithm: ecdh-sha2-nistp521 "},
      {"KexAlgorithms diffie-hellman-group18-sha512",
       "kex: algorithm: diffie-hellman-group18-sha512 "},
      {"KexAlgorithms diffie-hellman-group16-sha512",
       "kex: algorithm: diffie-hellman-group16-sha512 "},
      {"KexAlgorithms diffie-hellman-group14-sha256",
       "kex: algorithm: diffie-hellman-group14-sha256 "},
      {"KexAlgorithms diffie-hellman-group14-sha1", "kex: algorithm: diffie-hellman-group14-sha1 "},
      {"KexAlgorithms diffie-hellman-group-exchange-sha256",
       "kex: algorithm: diffie-hellman-group-exchange-sha256 "},
      {"KexAlgorithms diffie-hellman-group-exchange-sha1",
       "kex: algorithm: diffie-hellman-group-exchange-sha1 "},
      // Host keys: each signature kind is checked against known_hosts.
      {"HostKeyAlgorithms ssh-ed25519", "kex: host key algorithm: ssh-ed25519 "},
      {"HostKeyAlgorithms ecdsa-sha2-nistp256", "kex: host key algorithm: ecdsa-sha2-nistp256 "},
      {"HostKeyAlgorithms ecdsa-sha2-nistp384", "kex: host key algorithm: ecdsa-sha2-nistp384 "},
      {"HostKeyAlgorithms ecdsa-sha2-nistp521", "kex: host key algorithm: ecdsa-sha2-nistp521 "},
      {"HostKeyAlgorithms rsa-sha2-512", "kex: host key algorithm: rsa-sha2-512 "},
      {"HostKeyAlgorithms rsa-sha2-256", "kex: host key algorithm: rsa-sha2-256 "},
      {"HostKeyAlgorithms ssh-rsa", "kex: host key algorithm: ssh-rsa "},
      // Ciphers, with the MAC they come with.
      {"Ciphers chacha20-poly1305@openssh.com",
       "kex: client->server cipher: chacha20-poly1305@openssh.com MAC: <implicit>"},
      {"Ciphers aes256-gcm@openssh.com",
       "kex: client->server cipher: aes256-gcm@openssh.com MAC: <implicit>"},
      {"Ciphers aes128-gcm@openssh.com",
       "kex: client->server cipher: aes128-gcm@openssh.com MAC: <implicit>"},
      {"Ciphers aes256-ctr", "kex: client->server cipher: aes256-ctr "},
      {"Ciphers aes192-ctr", "kex: client->server cipher: aes192-ctr "},
      {"Ciphers aes128-ctr", "kex: client->server cipher: aes128-ctr "},
      {"Ciphers aes256-cbc", "kex: client->server cipher: aes256-cbc "},
      {"Ciphers aes192-cbc", "kex: client->server cipher: aes192-cbc "},
      {"Ciphers aes128-cbc", "kex: client->server cipher: aes128-cbc "},
      {"Ciphers 3des-cbc", "kex: client->server cipher: 3des-cbc "},
      // MACs, with a cipher that needs one.
      {"Ciphers aes128-ctr\n  MACs hmac-sha2-256-etm@openssh.com",
       "cipher: aes128-ctr MAC: hmac-sha2-256-etm@openssh.com "},
      {"Ciphers aes128-ctr\n  MACs hmac-sha2-512-etm@openssh.com",
       "cipher: aes128-ctr MAC: hmac-sha2-512-etm@openssh.com "},
      {"Ciphers aes128-ctr\n  MACs hmac-sha1-etm@openssh.com",
       "cipher: aes128-ctr MAC: hmac-sha1-etm@openssh.com "},
      {"Ciphers aes128-ctr\n  MACs hmac-sha2-256", "cipher: aes128-ctr MAC: hmac-sha2-256 "},
      {"Ciphers aes128-ctr\n  MACs hmac-sha2-512", "cipher: aes128-ctr MAC: hmac-sha2-512 "},
      {"Ciphers aes128-ctr\n  MACs hmac-sha1", "cipher: aes128-ctr MAC: hmac-sha1 "},
  };
  for (const auto& row : rows) {
    home.WriteFile(".ssh/config", std::string("Host *\n  ") + row.clientConfig + "\n");
    size_t logSize = sshd->Log().size();
    ProcessResult result =
        RunKarsode(home, "true", "127.0.0.1:" + sshd->Port(), sshd->User(), sshd->Password());
    EXPECT_EQ(result.out, "Command ran successfully") << row.clientConfig;
    EXPECT_EQ(result.err, "") << row.clientConfig;
    EXPECT_EQ(result.exitStatus, 0) << row.clientConfig;
    std::string log = sshd->Log();
    EXPECT_NE(log.find(row.logged, logSize), std::string::npos)
        << row.clientConfig << ": sshd did not log \"" << row.logged << "\"";
  }
}

// Lists that change ssh's default ("-" removes, "^" puts first, "+" appends) reach the host as
// ssh would build them: sshd's log says what was negotiated, and never what was removed.
TEST(SshdAlgorithmsTest, ListsBuiltOnTheDefaultNegotiateWhatTheySay) {
  struct stat keygen;
  if (stat(kKeygen, &keygen) != 0) GTEST_SKIP() << kKeygen << " is not installed (openssh-client)";
  auto keys = MakeExtraKeys();
  ASSERT_TRUE(keys->error.empty()) << keys->error;
  START_SSHD(sshd, EverythingOffered(keys->paths));

  // One home that knows every key of the host, one that knows its RSA key only.
  const std::string pattern = "[127.0.0.1]:" + sshd->Port();
  TempHome everyKey, rsaOnly;
  everyKey.AddKnownHost(pattern, sshd->env.at("SSHD_HOSTKEY_PUB"));
  for (const std::string& path : keys->paths) everyKey.AddKnownHost(pattern, PublicKey(path));
  rsaOnly.AddKnownHost(pattern, PublicKey(keys->paths[0]));

  const struct {
    const char* clientConfig;
    bool knowsEveryKey;
    const char* logged;     // what sshd logs when the expected algorithm was chosen
    const char* notLogged;  // what the list took out; null for nothing
    bool runs;
  } rows[] = {
      {"Ciphers -chacha20-poly1305@openssh.com", true, "kex: client->server cipher: aes128-ctr ",
       "cipher: chacha20-poly1305@openssh.com", true},
      {"Ciphers aes128-ctr\n  MACs -*-etm@openssh.com", true,
       "cipher: aes128-ctr MAC: hmac-sha2-256 ", "-etm@openssh.com", true},
      {"KexAlgorithms -curve25519-sha256,curve25519-sha256@libssh.org", true,
       "kex: algorithm: ecdh-sha2-nistp256 ", "kex: algorithm: curve25519", true},
      {"Ciphers ^aes256-ctr", true, "kex: client->server cipher: aes256-ctr ", nullptr, true},
      {"Ciphers aes128-ctr\n  MACs ^hmac-sha1", true, "cipher: aes128-ctr MAC: hmac-sha1 ", nullptr,
       true},
      {"KexAlgorithms ^diffie-hellman-group14-sha256", true,
       "kex: algorithm: diffie-hellman-group14-sha256 ", nullptr, true},
      {"Ciphers +aes128-cbc", true,
       "kex: client->server cipher: chacha20-poly1305@openssh.com MAC: <implicit>", nullptr, true},
      {"HostKeyAlgorithms ^rsa-sha2-256", true, "kex: host key algorithm: rsa-sha2-256 ", nullptr,
       true},
      {"HostKeyAlgorithms +ssh-rsa", true, "kex: host key algorithm: ssh-ed25519 ", nullptr, true},
      {"HostKeyAlgorithms -ssh-ed25519", true, "kex: host key algorithm: ecdsa-sha2-nistp256 ",
       "kex: host key algorithm: ssh-ed25519", true},
      // A "-" or "+" list is still ordered by the key types known_hosts lists, as ssh orders it;
      // a "^" list stands as it is, and the host shows a key of a type nobody listed.
      {"HostKeyAlgorithms -ssh-ed25519", false, "kex: host key algorithm: rsa-sha2-512 ", nullptr,
       true},
      {"HostKeyAlgorithms +ssh-rsa", false, "kex: host key algorithm: rsa-sha2-512 ", nullptr,
       true},
      {"HostKeyAlgorithms ^ecdsa-sha2-nistp384", false,
       "kex: host key algorithm: ecdsa-sha2-nistp384 ", nullptr, false},
  };
  for (const auto& row : rows) {
    TempHome& home = row.knowsEveryKey ? everyKey : rsaOnly;
    home.WriteFile(".ssh/config", std::string("Host *\n  ") + row.clientConfig + "\n");
    const std::string why = std::string(row.clientConfig) +
                            (row.knowsEveryKey ? ", every key known" : ", only RSA known");
    size_t logSize = sshd->Log().size();
    ProcessResult result =
        RunKarsode(home, "true", "127.0.0.1:" + sshd->Port(), sshd->User(), sshd->Password());
    EXPECT_EQ(result.out.rfind("Command ran successfully", 0) == 0, row.runs)
        << why << ": " << result.out;
    EXPECT_EQ(result.err, "") << why;
    EXPECT_EQ(result.exitStatus, row.runs ? 0 : 4) << why;
    std::string log = sshd->Log();
    EXPECT_NE(log.find(row.logged, logSize), std::string::npos)
        << why << ": sshd did not log \"" << row.logged << "\"";
    if (row.notLogged != nullptr) {
      EXPECT_EQ(log.find(row.notLogged, logSize), std::string::npos)
          << why << ": sshd logged \"" << row.notLogged << "\"";
    }
  }
}

// A list that leaves nothing libssh can do stops the run as a configuration error before anything
// reaches the host; a huge list of one repeated name reaches it as that one name.
TEST(SshdAlgorithmsTest, ListsLeftEmptyAreRefusedAndRepeatsGoOnce) {
  START_SSHD(sshd, {"--config-line", "LogLevel DEBUG1"});
  TempHome home;
  home.TrustHost(sshd->KnownHostsLine());
  std::string repeated = "Ciphers aes128-ctr";
  for (int i = 0; i < 30000; ++i) repeated += ",aes128-ctr";
  const char kRefused[] =
      "Connection attempt failed failed with return code 4001: A configuration error has "
      "occurred.\n";
  const struct {
    std::string clientConfig;
    const char* out;
    const char* why;
  } rows[] = {
      {"Ciphers -*", kRefused, "nothing left of the default"},
      {"MACs -hmac-*", kRefused, "only the umac MACs are left, which libssh lacks"},
      {"KexAlgorithms sntrup761x25519-sha512@openssh.com", kRefused,
       "a name ssh knows and libssh lacks, alone"},
      {"Ciphers +", kRefused, "nothing to append"},
      {repeated, "Command ran successfully", "30,000 repeats of one cipher"},
  };
  for (const auto& row : rows) {
    home.WriteFile(".ssh/config", "Host *\n  " + row.clientConfig + "\n");
    size_t logSize = sshd->Log().size();
    ProcessResult result =
        RunKarsode(home, "true", "127.0.0.1:" + sshd->Port(), sshd->User(), sshd->Password());
    EXPECT_EQ(result.out, row.out) << row.why;
    EXPECT_EQ(result.err, "") << row.why;
    const bool ran = row.out != kRefused;
    EXPECT_EQ(result.exitStatus, ran ? 0 : 4) << row.why;
    const std::string log = sshd->Log();
    if (ran) {
      EXPECT_NE(log.find("kex: client->server cipher: aes128-ctr ", logSize), std::string::npos)
          << row.why;
    } else {
      EXPECT_EQ(log.find("Connection from", logSize), std::string::npos)
          << row.why << ": the host was reached";
    }
  }
}

// With ssh-ed25519 taken out of the list, a host that has only an Ed25519 key has nothing to
// offer: the run is refused, as ssh refuses it, and sshd says why. Nothing in common is a matter
// of how the two sides are set up, not of the network: a configuration error. The same for each
// kind of algorithm.
TEST(SshdAlgorithmsTest, NothingInCommonIsAConfigurationError) {
  const struct {
    const char* setting;
    const char* sshdSays;
  } rows[] = {
      {"HostKeyAlgorithms -ssh-ed25519", "no matching host key type found"},
      {"HostKeyAlgorithms ssh-rsa", "no matching host key type found"},
      {"Ciphers aes128-cbc", "no matching cipher found"},
      {"KexAlgorithms diffie-hellman-group14-sha1", "no matching key exchange method found"},
  };
  START_SSHD(sshd, {"--config-line", "LogLevel DEBUG1", "--config-line",
                    "Ciphers aes256-gcm@openssh.com,chacha20-poly1305@openssh.com", "--config-line",
                    "KexAlgorithms curve25519-sha256"});
  for (const auto& row : rows) {
    TempHome home;
    home.TrustHost(sshd->KnownHostsLine());
    home.WriteFile(".ssh/config", std::string("Host *\n  ") + row.setting + "\n");
    const size_t before = CountOf(sshd->Log(), row.sshdSays);
    ProcessResult result =
        RunKarsode(home, "true", "127.0.0.1:" + sshd->Port(), sshd->User(), sshd->Password());
    EXPECT_EQ(result.exitStatus, 4) << row.setting << ": " << result.out;
    EXPECT_EQ(result.out,
              "Connection attempt failed failed with return code 4001: A configuration error has "
              "occurred.\n")
        << row.setting;
    EXPECT_EQ(result.err, "") << row.setting;
    // sshd may write its line after the client has given up.
    const std::string log = WaitForLogLines(*sshd, row.sshdSays, before + 1);
    EXPECT_EQ(CountOf(log, row.sshdSays), before + 1) << row.setting << ":\n" << log;
  }
}

}  // namespace
