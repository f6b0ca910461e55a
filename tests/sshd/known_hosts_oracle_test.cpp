// Host keys judged as OpenSSH's ssh judges them. One sshd with Ed25519, ECDSA and RSA host keys;
// for each known_hosts content, ssh (strict, batch mode) and karsode must come to the same
// verdict. karsode runs in a private mount namespace with a test directory over /etc/ssh, so the
// system-wide file is the test's and the machine's own is never touched.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/key_blob.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/local_file.h"
#include "tests/sshd/sshd_fixture.h"

namespace sshdtest {
namespace {

using testsupport::Base64;
using testsupport::WriteText;

enum class Verdict { kAccepted, kRefused, kOther };

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kAccepted:
      return "accepted";
    case Verdict::kRefused:
      return "refused";
    default:
      return "neither";
  }
}

// A key line's blob, and base64 and SSH strings for building blobs of our own.
std::string BlobOf(const std::string& line) {
  std::string blob;
  EXPECT_TRUE(sshclient::DecodeBase64(line.substr(line.find(' ') + 1).c_str(), &blob));
  return blob;
}

std::string WireString(const std::string& text) {
  std::string out(4, '\0');
  out[2] = static_cast<char>(text.size() >> 8);
  out[3] = static_cast<char>(text.size() & 0xff);
  return out + text;
}

// Lines for the host pattern `hosts`, each with an ECDSA P-521 key of its own (points on the curve:
// every one is a key ssh would load), as many as fit in `maxBytes` up to `count`.
std::string DistinctP521Lines(const std::string& hosts, size_t count, size_t maxBytes) {
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
      EC_GROUP_new_by_curve_name(NID_secp521r1), EC_GROUP_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
  if (!group || !context) return "";
  const EC_POINT* generator = EC_GROUP_get0_generator(group.get());
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_dup(generator, group.get()),
                                                            EC_POINT_free);
  if (!point) return "";
  std::string text;
  unsigned char octets[133];
  for (size_t i = 0; i < count; ++i) {
    if (EC_POINT_add(group.get(), point.get(), point.get(), generator, context.get()) != 1) break;
    size_t length = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                       octets, sizeof octets, context.get());
    std::string blob = WireString("ecdsa-sha2-nistp521") + WireString("nistp521") +
                       WireString(std::string(reinterpret_cast<char*>(octets), length));
    std::string line = hosts + " ecdsa-sha2-nistp521 " + Base64(blob) + "\n";
    if (text.size() + line.size() > maxBytes) break;
    text += line;
  }
  return text;
}

class KnownHostsOracleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = StartSshd({"--extra-host-keys"}).release();
    if (!sshd_->skipReason.empty() || !sshd_->error.empty()) return;
    // The same mount the runs make, over /etc/ssh in a namespace of its own.
    TempHome probeDir;
    ProcessResult probe =
        RunProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount --bind \"$0\" /etc/ssh", probeDir.path()});
    if (probe.exitStatus != 0)
      namespaceSkip_ =
          "cannot mount a test directory over /etc/ssh in a private mount namespace: " + probe.err;
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override {
    if (!sshd_->skipReason.empty()) GTEST_SKIP() << sshd_->skipReason;
    ASSERT_TRUE(sshd_->error.empty()) << sshd_->error;
  }

  static std::string Name() { return "[127.0.0.1]:" + sshd_->Port(); }
  static std::string Ed25519() { return sshd_->env.at("SSHD_HOSTKEY_PUB"); }
  static std::string Ecdsa() { return sshd_->env.at("SSHD_HOSTKEY_PUB_ECDSA"); }
  static std::string Rsa() { return sshd_->env.at("SSHD_HOSTKEY_PUB_RSA"); }

  // ssh's verdict: it refuses with "Host key verification failed."; past the host key it asks
  // for a password it may not prompt for, and gives up with "Permission denied".
  static Verdict AskSsh(const std::string& userFile, const std::string& globalFile) {
    return AskSshAt(*sshd_, "127.0.0.1", userFile, globalFile);
  }
  // The same for `sshd`, reached at `address` as written there.
  static Verdict AskSshAt(const Sshd& sshd, const std::string& address, const std::string& userFile,
                          const std::string& globalFile) {
    return AskSshWith(sshd, address,
                      {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + userFile, "-o",
                       "GlobalKnownHostsFile=" + globalFile});
  }
  // The same with `files`: the options that choose the configuration and the known_hosts files.
  // A host key too small for RequiredRSASize ends ssh before it judges the key by any file.
  static Verdict AskSshWith(const Sshd& sshd, const std::string& address,
                            std::vector<std::string> files) {
    std::vector<std::string> argv = {"/usr/bin/ssh"};
    argv.insert(argv.end(), files.begin(), files.end());
    argv.insert(argv.end(), {"-o",    "BatchMode=yes",
                             "-o",    "StrictHostKeyChecking=yes",
                             "-o",    "UpdateHostKeys=no",
                             "-o",    "CheckHostIP=no",
                             "-o",    "PreferredAuthentications=password",
                             "-o",    "PubkeyAuthentication=no",
                             "-o",    "IdentityFile=/dev/null",
                             "-o",    "IdentitiesOnly=yes",
                             "-o",    "ConnectTimeout=20",
                             "-p",    sshd.Port(),
                             "-l",    sshd.User(),
                             address, "true"});
    ProcessResult result = RunProcess(argv, ProcessOptions{{}, "", 30, ""});
    if (result.exitStatus == 255 &&
        (result.err.find("Host key verification failed.") != std::string::npos ||
         result.err.find("Bad server host key") != std::string::npos)) {
      return Verdict::kRefused;
    }
    if (result.exitStatus == 255 && result.err.find("Permission denied") != std::string::npos) {
      return Verdict::kAccepted;
    }
    return Verdict::kOther;
  }

  // karsode with `home` and with `etcSsh` mounted over /etc/ssh.
  // karsode with `home` and with `etcSsh` mounted over /etc/ssh, against `sshd` (ours unless
  // given) under `systemName` (127.0.0.1 and the port unless given).
  static ProcessResult RunInNamespace(const TempHome& home, const std::string& etcSsh,
                                      double timeoutSeconds = 60, const Sshd* sshd = nullptr,
                                      const std::string& systemName = "") {
    if (sshd == nullptr) sshd = sshd_;
    ProcessOptions options;
    options.environment["HOME"] = home.path();
    options.timeoutSeconds = timeoutSeconds;
    return RunProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                       "mount --bind \"$0\" /etc/ssh && exec \"$@\"", etcSsh, KARSODE_PATH, "true",
                       systemName.empty() ? "127.0.0.1:" + sshd->Port() : systemName, sshd->User(),
                       sshd->Password()},
                      options);
  }

  static Verdict AskKarsode(const std::string& userText, const std::string& globalText,
                            const Sshd* sshd = nullptr, const std::string& systemName = "") {
    TempHome home, etc;
    home.WriteFile(".ssh/known_hosts", userText);
    WriteText(etc.path() + "/ssh_known_hosts", globalText);
    return VerdictOf(RunInNamespace(home, etc.path(), 60, sshd, systemName));
  }

  // karsode's verdict: it ran the command, or it refused the host's key.
  static Verdict VerdictOf(const ProcessResult& result) {
    if (result.out == "Command ran successfully" && result.exitStatus == 0) {
      return Verdict::kAccepted;
    }
    if (result.out == kWrongPasswordLine && result.exitStatus == 4) return Verdict::kRefused;
    return Verdict::kOther;
  }

  static Sshd* sshd_;
  static std::string namespaceSkip_;
};

// A new Ed25519 key made in `keys` as NAME: its public half as known_hosts writes a key ("TYPE
// BASE64"), or "" when ssh-keygen failed.
std::string NewEd25519Key(const TempHome& keys, const std::string& name) {
  const std::string path = keys.path() + "/" + name;
  if (RunProcess({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path}).exitStatus !=
      0) {
    return "";
  }
  std::string key = ReadFile(path + ".pub");
  return key.substr(0, key.find(' ', key.find(' ') + 1));
}

Sshd* KnownHostsOracleTest::sshd_ = nullptr;
std::string KnownHostsOracleTest::namespaceSkip_;

TEST_F(KnownHostsOracleTest, KarsodeAgreesWithSsh) {
  if (!namespaceSkip_.empty()) GTEST_SKIP() << namespaceSkip_;
  const std::string name = Name(), port = sshd_->Port(), key = Ed25519();
  const std::string keyType = key.substr(0, key.find(' ')),
                    keyBase64 = key.substr(key.find(' ') + 1);
  TempHome keys;
  const std::string other = NewEd25519Key(keys, "other");
  ASSERT_FALSE(other.empty());
  // A host certificate for the host's own Ed25519 key, signed by a throwaway authority.
  ASSERT_EQ(RunProcess(
                {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keys.path() + "/ca"})
                .exitStatus,
            0);
  WriteText(keys.path() + "/host.pub", key + "\n");
  ASSERT_EQ(RunProcess({"/usr/bin/ssh-keygen", "-q", "-s", keys.path() + "/ca", "-I", "test", "-h",
                        keys.path() + "/host.pub"})
                .exitStatus,
            0);
  std::string certificate = ReadFile(keys.path() + "/host-cert.pub");
  certificate = certificate.substr(0, certificate.find(' ', certificate.find(' ') + 1));
  // ssh-keygen's hashing of a one-line file.
  auto hashed = [&](const std::string& line) {
    WriteText(keys.path() + "/hash", line + "\n");
    EXPECT_EQ(
        RunProcess({"/usr/bin/ssh-keygen", "-q", "-H", "-f", keys.path() + "/hash"}).exitStatus, 0);
    return ReadFile(keys.path() + "/hash");
  };
  // Keys spelled in other ways that ssh still reads as the same key, or not: the blob taken
  // apart, changed, and put back into base64.
  const std::string edPublic = BlobOf(key).substr(4 + 11);  // after "ssh-ed25519"
  const std::string rsaBlob = BlobOf(Rsa());
  const std::string rsaAfterName = rsaBlob.substr(4 + 7);  // after "ssh-rsa"
  // e with one more leading zero: its length grows by one.
  std::string rsaPaddedE = rsaAfterName;
  rsaPaddedE[3] = static_cast<char>(rsaPaddedE[3] + 1);
  rsaPaddedE.insert(4, 1, '\0');
  const std::string& edKeyBase64 = keyBase64;
  // An ECDSA key whose point is off the curve: ssh does not load the line at all.
  std::string badPoint = BlobOf(Ecdsa());
  badPoint.back() = static_cast<char>(badPoint.back() ^ 1);
  const Verdict kYes = Verdict::kAccepted, kNo = Verdict::kRefused;
  // Where karsode departs from ssh 9.2 on purpose.
  const char* const kStaleBytes =
      "ssh 9.2 reads every line into one reused buffer, so that a last line without a line end, "
      "cut short after its host field, reads on into bytes of an earlier line (of this file or "
      "the one before) and finds a key there; later ssh releases skip such a line, and karsode "
      "reads each line as exactly what it holds";
  const char* const kTabMarker =
      "every ssh release ends a marker at the line's first space, and at a tab only on a line "
      "without spaces, so it skips `@revoked`, a tab, and a pattern and key with a space later as "
      "an unknown marker and silently loses the revocation; karsode ends a marker at its first "
      "blank and honours the revocation";
  const struct {
    std::string user;
    std::string global;
    Verdict expected;  // ssh's verdict
    const char* why;
    Verdict ours = Verdict::kOther;   // karsode's, where it departs from ssh
    const char* departure = nullptr;  // and why it does
  } rows[] = {
      {name + " " + key + "\n", "", kYes, "listed"},
      {"", name + " " + key + "\n", kYes, "listed in the system-wide file"},
      {"", "", kNo, "nothing listed"},
      {name + " " + key + "\n", "@revoked * " + key + "\n", kNo,
       "revoked in the system-wide file, listed in the user's"},
      {"@revoked * " + key + "\n", name + " " + key + "\n", kNo,
       "revoked in the user's file, listed in the system-wide one"},
      {"@revoked * " + key + "\n" + name + " " + key + "\n", "", kNo,
       "revoked before the listing, same file"},
      {name + " " + key + "\n@revoked " + name + " " + key + "\n", "", kNo,
       "revoked after the listing, same file"},
      {name + " " + key + "\n@revoked [10.0.0.1]:" + port + " " + key + "\n", "", kYes,
       "revoked for another host only"},
      {"![127.0.0.1]:" + port + ",[*]:" + port + " " + key + "\n", "", kNo,
       "negated for this host"},
      {"[*]:" + port + ",![127.0.0.1]:" + port + " " + key + "\n", "", kNo,
       "negated after a wildcard that takes it in"},
      {"![10.0.0.1]:" + port + ",[*]:" + port + " " + key + "\n", "", kYes,
       "negated for another host"},
      {"![127.0.0.1]:" + port + " " + key + "\n", "", kNo, "a negation alone"},
      {"[127.0.0.*]:" + port + " " + key + "\n", "", kYes, "star"},
      {"[127.0.0.?]:" + port + " " + key + "\n", "", kYes, "question mark"},
      {"[127.0.?]:" + port + " " + key + "\n", "", kNo, "one question mark, one character"},
      {"* " + key + "\n", "", kYes, "a lone star"},
      {"[127.0.0.1]:* " + key + "\n", "", kYes, "any port"},
      {"a.example,[127.0.0.1]:" + port + ",b.example " + key + "\n", "", kYes, "comma list"},
      {"127.0.0.1 " + key + "\n", "", kYes,
       "nothing under [host]:port: the bare name is looked up too"},
      {"127.0.0.1 " + key + "\n" + name + " " + other + "\n", "", kNo,
       "another key under [host]:port: the bare name is not looked up"},
      {"127.0.0.1 " + key + "\n" + "@revoked 127.0.0.1 " + key + "\n", "", kNo,
       "revoked under the bare name"},
      {"127.0.0.1 " + key + "\n" + "@revoked " + name + " " + key + "\n", "", kNo,
       "revoked under [host]:port, listed under the bare name"},
      {"[127.0.0.1]:1" + port + " " + key + "\n", "", kNo, "another port"},
      {hashed(name + " " + key), "", kYes, "hashed name"},
      {hashed("[127.0.0.1]:1" + port + " " + key), "", kNo, "hashed name, another port"},
      {name + " " + key + "\n", hashed("@revoked " + name + " " + key), kNo, "hashed revocation"},
      {"@cert-authority " + name + " " + key + "\n", "", kNo,
       "a certificate authority vouches for no plain key"},
      {"@cert-authority * " + key + "\n" + name + " " + key + "\n", "", kYes,
       "a certificate authority line beside a listing"},
      {"# " + name + " " + key + "\n\n \t\n" + name + "\n" + name + " ssh-ed25519\n" + name +
           " ssh-ed25519 AAAA\n" + name + " #" + key + "\n",
       "", kNo, "comments, blank, truncated and malformed lines"},
      {"garbage\n\x01\xff\n" + name + " " + key + " trailing comment\r\n", "", kYes,
       "odd lines around a CRLF listing"},
      {"@revoked\t* " + key + "\n" + name + " " + key + "\n", "", kYes,
       "a marker ended by a tab on a line with spaces later", kNo, kTabMarker},
      {name + " " + key + "\n", "@revoked\t" + name + " " + key + "\n", kYes,
       "the same in the system file, for the host's own name", kNo, kTabMarker},
      {"@revoked\t*\t" + keyType + "\t" + keyBase64 + "\n" + name + " " + key + "\n", "", kNo,
       "a marker ended by a tab on a line without spaces"},
      {"@REVOKED * " + key + "\n" + name + " " + key + "\n", "", kYes,
       "markers are case-sensitive: an unknown marker's line is skipped"},
      {name + " " + key + "\naaaaaaaaaa " + key + "\n@revoked *", "", kNo,
       "a revocation cut short after its pattern", kYes, kStaleBytes},
      {name + " " + key + "\naaaaaaaaaa " + key + "\n@revoked *\n", "", kYes,
       "the same with a line end"},
      {"x " + key + "\n*", "", kYes, "a lone star cut short after a line for another host", kNo,
       kStaleBytes},
      {name + ",aaaaaaaa " + key + "\n", "@revoked " + name, kNo,
       "the system file's revocation cut short, the user's file listing the key", kYes,
       kStaleBytes},
      {"@revoked @revoked * " + key + "\n" + name + " " + key + "\n", "", kYes,
       "two markers on one line: the line is skipped"},
      {"  @revoked  * " + key + "\n" + name + " " + key + "\n", "", kNo,
       "blanks before and after a marker"},
      {name + " " + other + "\n", "", kNo, "changed key"},
      {name + " " + other + "\n" + name + " " + key + "\n", "", kYes, "another key, then ours"},
      {name + " " + Rsa() + "\n", "", kYes,
       "only the RSA key listed: the host is asked for its RSA key"},
      {name + " " + Ecdsa() + "\n" + name + " " + Rsa() + "\n", "", kYes,
       "ECDSA and RSA listed, Ed25519 not"},
      {name + " " + Rsa() + "\n@revoked * " + Rsa() + "\n", "", kNo,
       "only a revoked RSA key listed"},
      {name + " " + Rsa() + "\n" + name + " " + other + "\n", "", kNo,
       "RSA listed, but another Ed25519 key too: the host shows its Ed25519 key"},
      {name + " " + Ecdsa() + "\n" + name + " " + key + "\n" + "@revoked * " + key + "\n", "", kYes,
       "Ed25519 listed but revoked, ECDSA listed: the host is asked for its ECDSA key"},
      {name + " ssh-rsa " + keyBase64 + "\n", "", kNo, "the line names another type"},
      {name + " " + key + "=\n", "", kNo, "bad base64 padding"},
      {name + std::string(1, '\0') + " " + key + "\n", "", kYes,
       "a NUL after the host field: ssh reads on"},
      {"[127.0.0.1]:" + port + "," + std::string(1100, 'a') + " " + key + "\n", "", kNo,
       "an over-long pattern makes the list match nothing"},
      {name + " " + key + "\n@revoked * " + certificate + "\n", "", kNo,
       "a revoked certificate revokes the key it carries"},
      {name + " " + certificate + "\n", "", kNo, "a certificate listed as a plain key"},
      {name + " ssh-ed25519 " + Base64(WireString("ED25519") + edPublic) + "\n", "", kYes,
       "the blob names its type by the short name, in capitals"},
      {name + " ssh-ed25519 " + Base64(WireString(std::string("ssh-ed25519\0", 12)) + edPublic) +
           "\n",
       "", kYes, "the blob's type name ends in a NUL"},
      {name + " ssh-ed25519 " + Base64(BlobOf(key) + std::string(1, '\0')) + "\n", "", kNo,
       "a byte too many after the key"},
      {name + " ssh-rsa " + Base64(WireString("ssh-rsa") + rsaPaddedE) + "\n", "", kYes,
       "an RSA exponent with a leading zero byte"},
      {name + " rsa-sha2-256 " + Rsa().substr(Rsa().find(' ') + 1) + "\n", "", kYes,
       "an RSA key under a signature algorithm's name"},
      {name + " ssh-rsa " + Base64(WireString("rsa-sha2-512") + rsaAfterName) + "\n", "", kYes,
       "an RSA blob that names a signature algorithm"},
      {name + " ecdsa-sha2-nistp256 " + Base64(badPoint) + "\n" + name + " " + Rsa() + "\n", "",
       kYes, "an ECDSA point off the curve does not count as a known ECDSA key"},
      {name + " ssh-ed25519 " + edKeyBase64.substr(0, 20) + "\v" + edKeyBase64.substr(20) + "\n",
       "", kYes, "a vertical tab inside the base64"},
  };
  int accepted = 0;
  for (const auto& row : rows) {
    TempHome files;
    WriteText(files.path() + "/user", row.user);
    WriteText(files.path() + "/global", row.global);
    Verdict ssh = AskSsh(files.path() + "/user", files.path() + "/global");
    Verdict karsode = AskKarsode(row.user, row.global);
    EXPECT_EQ(VerdictName(ssh), std::string(VerdictName(row.expected))) << "ssh: " << row.why;
    if (row.departure == nullptr) {
      EXPECT_EQ(VerdictName(karsode), std::string(VerdictName(ssh))) << "karsode: " << row.why;
    } else {
      EXPECT_EQ(VerdictName(karsode), std::string(VerdictName(row.ours)))
          << "karsode: " << row.why << " (departs from ssh: " << row.departure << ")";
    }
    if (karsode == Verdict::kAccepted) ++accepted;
  }
  // The password went out on accepted runs only: each is one sign-on in the host's log, and no
  // refused run left a password attempt there.
  const std::string log = WaitForLogLines(*sshd_, "Accepted ", static_cast<size_t>(accepted));
  EXPECT_EQ(CountOf(log, "Accepted "), static_cast<size_t>(accepted)) << log;
  EXPECT_EQ(log.find("Failed password"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed keyboard-interactive"), std::string::npos) << log;
}

// The configuration's choice of files, of the name to look the key up under and of the smallest
// RSA key, each row judged by ssh reading the same configuration (with -F) and by karsode reading
// it as ~/.ssh/config. Every configuration ends by naming files of the test's own, so that ssh
// never reads the real user's. karsode's own ~/.ssh/known_hosts lists the host's keys, so that a
// row shows that a file the configuration leaves out is not read.
TEST_F(KnownHostsOracleTest, TheConfigurationsFilesAliasAndRsaMinimum) {
  if (!namespaceSkip_.empty()) GTEST_SKIP() << namespaceSkip_;
  const std::string name = Name(), port = sshd_->Port(), key = Ed25519(), rsa = Rsa();
  const std::string listed = name + " " + key + "\n", rsaListed = name + " " + rsa + "\n";
  TempHome keys;
  const std::string other = NewEd25519Key(keys, "other");
  ASSERT_FALSE(other.empty());
  const Verdict kYes = Verdict::kAccepted, kNo = Verdict::kRefused;
  const struct {
    std::string config;  // {DIR} for the folder of `files`
    std::vector<std::pair<std::string, std::string>> files;
    Verdict expected;  // ssh's verdict
    const char* why;
  } rows[] = {
      {"UserKnownHostsFile {DIR}/a {DIR}/b\n",
       {{"a", ""}, {"b", listed}},
       kYes,
       "two user files, the host listed in the second"},
      {"UserKnownHostsFile {DIR}/a\n",
       {{"a", ""}},
       kNo,
       "a pinned file that does not list the host: ~/.ssh/known_hosts is not read"},
      {"UserKnownHostsFile /dev/null\nStrictHostKeyChecking no\n",
       {},
       kNo,
       "/dev/null with StrictHostKeyChecking no: every host is unknown, and refused"},
      {"UserKnownHostsFile none\nGlobalKnownHostsFile {DIR}/g\n",
       {{"g", listed}},
       kYes,
       "no user file, the host listed in the system file named"},
      {"UserKnownHostsFile none\nGlobalKnownHostsFile none\n", {}, kNo, "no file at all"},
      {"UserKnownHostsFile {DIR}/u\nGlobalKnownHostsFile {DIR}/g1 {DIR}/g2\n",
       {{"u", listed}, {"g1", ""}, {"g2", "@revoked * " + key + "\n"}},
       kNo,
       "listed in the user file, revoked in the second system file"},
      {"UserKnownHostsFile {DIR}/missing\nGlobalKnownHostsFile {DIR}/g\n",
       {{"g", listed}},
       kYes,
       "a missing user file lists nothing"},
      {"UserKnownHostsFile {DIR}/kh-%h-%p\n",
       {{"kh-127.0.0.1-" + port, listed}},
       kYes,
       "a file named with the host and port"},
      {"Host other\n  UserKnownHostsFile {DIR}/a\n",
       {{"a", listed}},
       kNo,
       "a block for another host names the file"},
      {"HostKeyAlias db-prod\nUserKnownHostsFile {DIR}/u\n",
       {{"u", "db-prod " + key + "\n"}},
       kYes,
       "listed under the alias"},
      {"HostKeyAlias db-prod\nUserKnownHostsFile {DIR}/u\n",
       {{"u", listed}},
       kNo,
       "listed under the host's own name only: the alias is looked up"},
      {"HostKeyAlias db-prod\nUserKnownHostsFile {DIR}/u\n",
       {{"u", "db-prod " + other + "\n" + listed}},
       kNo,
       "another key under the alias"},
      {"HostKeyAlias db-prod\nUserKnownHostsFile {DIR}/u\n",
       {{"u", "[db-prod]:" + port + " " + key + "\n"}},
       kNo,
       "the alias with the port: ssh looks it up without"},
      {"HostKeyAlias DB-Prod\nUserKnownHostsFile {DIR}/u\n",
       {{"u", "db-prod " + key + "\n"}},
       kYes,
       "the alias in capitals"},
      {"HostKeyAlias db-prod\nUserKnownHostsFile {DIR}/u\n",
       {{"u", name + " " + other + "\ndb-prod " + rsa + "\n"}},
       kYes,
       "the alias lists only RSA, the host's own name another Ed25519 key: the host is asked "
       "for the key type the alias lists"},
      {"HostKeyAlias db-prod\nUserKnownHostsFile {DIR}/kh-%k\n",
       {{"kh-db-prod", "db-prod " + key + "\n"}},
       kYes,
       "a file named with the alias"},
      {"RequiredRSASize 4096\nUserKnownHostsFile {DIR}/u\n",
       {{"u", rsaListed}},
       kNo,
       "known only by a 2,048-bit RSA key, 4,096 bits required"},
      {"RequiredRSASize 2048\nUserKnownHostsFile {DIR}/u\n",
       {{"u", rsaListed}},
       kYes,
       "known only by a 2,048-bit RSA key, 2,048 bits required"},
      {"RequiredRSASize 4096\nUserKnownHostsFile {DIR}/u\n",
       {{"u", listed + rsaListed}},
       kYes,
       "the host shows its Ed25519 key"},
      {"RequiredRSASize 3072\nHostKeyAlgorithms rsa-sha2-256\nUserKnownHostsFile {DIR}/u\n",
       {{"u", listed + rsaListed}},
       kNo,
       "the host shows its listed 2,048-bit RSA key"},
  };
  for (const auto& row : rows) {
    TempHome files, home, etc;
    std::string config = row.config + "Match all\n  UserKnownHostsFile {DIR}/unused\n" +
                         "  GlobalKnownHostsFile {DIR}/unused\n";
    for (size_t at; (at = config.find("{DIR}")) != std::string::npos;) {
      config.replace(at, 5, files.path());
    }
    for (const auto& file : row.files) WriteText(files.path() + "/" + file.first, file.second);
    WriteText(files.path() + "/config", config);
    home.WriteFile(".ssh/config", config);
    ASSERT_EQ(chmod((home.sshDirectory() + "/config").c_str(), 0600), 0);
    home.WriteFile(".ssh/known_hosts", listed + rsaListed);
    Verdict ssh = AskSshWith(*sshd_, "127.0.0.1", {"-F", files.path() + "/config"});
    Verdict karsode = VerdictOf(RunInNamespace(home, etc.path()));
    EXPECT_EQ(VerdictName(ssh), std::string(VerdictName(row.expected))) << "ssh: " << row.why;
    EXPECT_EQ(VerdictName(karsode), std::string(VerdictName(ssh))) << "karsode: " << row.why;
  }
}

// A RevokedHostKeys file: a key listed there is refused whatever known_hosts says. ssh refuses
// every key when the file is missing or holds a line it cannot read as a key; karsode stops such
// a run before connecting, with 4001, as for any file of the configuration it cannot use.
TEST_F(KnownHostsOracleTest, TheRevokedHostKeysFile) {
  if (!namespaceSkip_.empty()) GTEST_SKIP() << namespaceSkip_;
  const std::string name = Name(), key = Ed25519();
  TempHome keys;
  const std::string other = NewEd25519Key(keys, "other");
  ASSERT_FALSE(other.empty());
  // A key revocation list (the binary form) that revokes the host's key.
  WriteText(keys.path() + "/host.pub", key + "\n");
  ASSERT_EQ(RunProcess({"/usr/bin/ssh-keygen", "-q", "-k", "-f", keys.path() + "/krl",
                        keys.path() + "/host.pub"})
                .exitStatus,
            0);
  const std::string krl = ReadFile(keys.path() + "/krl");
  // An RSA key of 512 bits, which ssh passes over in this file rather than fail on.
  const std::string shortRsa =
      "ssh-rsa " +
      Base64(WireString("ssh-rsa") + WireString(std::string("\x01\x00\x01", 3)) +
             WireString(std::string("\x00\xc0", 2) + std::string(62, '\x5a') + "\x01")) +
      "\n";
  // An ECDSA key whose point is off the curve: ssh cannot load it.
  std::string badPoint = BlobOf(Ecdsa());
  badPoint.back() = static_cast<char>(badPoint.back() ^ 1);
  const Verdict kYes = Verdict::kAccepted, kNo = Verdict::kRefused;
  const char* const kUnusable =
      "Connection attempt failed failed with return code 4001: A configuration error has "
      "occurred.\n";
  const struct {
    std::string config;   // {DIR} for the folder of the revoked file
    std::string revoked;  // the file's text; no file when it is "-"
    Verdict expected;     // ssh's verdict
    const char* why;
    const char* ours = nullptr;  // karsode's report where it is no verdict of ssh's
  } rows[] = {
      {"RevokedHostKeys {DIR}/r\n", key + "\n", kNo, "the host's key is listed"},
      {"RevokedHostKeys {DIR}/r\n", other + "\n", kYes, "another key is listed"},
      {"RevokedHostKeys {DIR}/r\n", "# keys\n\n \t" + other + " old\r\n  \t" + key + " x\r\n", kNo,
       "listed after a comment, a blank line and another key, with blanks before it and CRLF"},
      {"RevokedHostKeys {DIR}/r\n", "# nothing\n\n", kYes, "only a comment and a blank line"},
      {"RevokedHostKeys {DIR}/r\n", shortRsa + other + "\n", kYes,
       "a 512-bit RSA key is passed over"},
      {"RevokedHostKeys {DIR}/r\n", Rsa() + "\n", kYes,
       "the host's RSA key is listed; it shows its Ed25519 key"},
      {"RevokedHostKeys none\n", "-", kYes, "none"},
      {"Host other\n  RevokedHostKeys {DIR}/r\n", key + "\n", kYes,
       "a block for another host names the file"},
      {"RevokedHostKeys /dev/null\n", "-", kYes, "/dev/null lists no key"},
      {"RevokedHostKeys {DIR}/r\n", "-", kNo, "a missing file", kUnusable},
      {"RevokedHostKeys {DIR}/r\n", other + "\ngarbage\n", kNo, "a line that is no key", kUnusable},
      {"RevokedHostKeys {DIR}/r\n", "ecdsa-sha2-nistp256 " + Base64(badPoint) + "\n", kNo,
       "an ECDSA key off its curve", kUnusable},
      {"RevokedHostKeys {DIR}/r\n", krl, kNo, "a key revocation list, which karsode does not read",
       kUnusable},
  };
  for (const auto& row : rows) {
    TempHome files, home, etc;
    std::string config =
        row.config + "Match all\n  UserKnownHostsFile {DIR}/u\n  GlobalKnownHostsFile none\n";
    for (size_t at; (at = config.find("{DIR}")) != std::string::npos;) {
      config.replace(at, 5, files.path());
    }
    if (row.revoked != "-") WriteText(files.path() + "/r", row.revoked);
    WriteText(files.path() + "/u", name + " " + key + "\n");
    WriteText(files.path() + "/config", config);
    home.WriteFile(".ssh/config", config);
    ASSERT_EQ(chmod((home.sshDirectory() + "/config").c_str(), 0600), 0);
    Verdict ssh = AskSshWith(*sshd_, "127.0.0.1", {"-F", files.path() + "/config"});
    ProcessResult karsode = RunInNamespace(home, etc.path());
    EXPECT_EQ(VerdictName(ssh), std::string(VerdictName(row.expected))) << "ssh: " << row.why;
    if (row.ours != nullptr) {
      EXPECT_EQ(karsode.out, row.ours) << "karsode: " << row.why;
    } else {
      EXPECT_EQ(VerdictName(VerdictOf(karsode)), std::string(VerdictName(ssh)))
          << "karsode: " << row.why << "\n"
          << karsode.out;
    }
    EXPECT_EQ(karsode.err, "") << row.why;
  }
}

// Files that are not regular files give 4001 at once, without waiting on a FIFO that no one
// writes to, and without anything sent to the host.
TEST_F(KnownHostsOracleTest, NotARegularFileIsAConfigurationError) {
  if (!namespaceSkip_.empty()) GTEST_SKIP() << namespaceSkip_;
  const std::string kConfigurationLine =
      "Connection attempt failed failed with return code 4001: A configuration error has "
      "occurred.\n";
  const struct {
    bool userFile;     // which file is replaced: one of the user's or one of the system-wide ones
    const char* name;  // its name
    bool fifo;         // by a FIFO, or else by a directory
    const char* why;
  } rows[] = {
      {true, "known_hosts", true, "~/.ssh/known_hosts is a FIFO"},
      {true, "known_hosts", false, "~/.ssh/known_hosts is a directory"},
      {true, "known_hosts2", true, "~/.ssh/known_hosts2 is a FIFO"},
      {false, "ssh_known_hosts", true, "/etc/ssh/ssh_known_hosts is a FIFO"},
      {false, "ssh_known_hosts", false, "/etc/ssh/ssh_known_hosts is a directory"},
      {false, "ssh_known_hosts2", false, "/etc/ssh/ssh_known_hosts2 is a directory"},
  };
  for (const auto& row : rows) {
    TempHome home, etc;
    std::string user = home.knownHostsPath(), global = etc.path() + "/ssh_known_hosts";
    std::string odd = (row.userFile ? home.sshDirectory() : etc.path()) + "/" + row.name;
    std::string plain = row.userFile ? global : user;
    WriteText(plain, Name() + " " + Ed25519() + "\n");
    ASSERT_EQ(row.fifo ? mkfifo(odd.c_str(), 0600) : mkdir(odd.c_str(), 0700), 0) << row.why;
    ProcessResult result = RunInNamespace(home, etc.path(), 20);
    EXPECT_FALSE(result.timedOut) << row.why;
    EXPECT_EQ(result.out, kConfigurationLine) << row.why;
    EXPECT_EQ(result.exitStatus, 4) << row.why;
    EXPECT_EQ(result.err, "") << row.why;
  }
  // A missing system-wide file is no entries, not an error.
  TempHome home, etc;
  home.WriteFile(".ssh/known_hosts", Name() + " " + Ed25519() + "\n");
  ProcessResult result = RunInNamespace(home, etc.path());
  EXPECT_EQ(result.out, "Command ran successfully");
}

// A known_hosts file near the size limit, of the kind that costs most: 62,000 lines that take in
// every host (so each counts under [host]:port and under the bare name alike), each with a sound
// ECDSA P-521 key that is not the host's, and the host's own key last. The run
// signs on well inside the set-up bound (a check of every point would outlast it). How long it
// takes is measured in bench/known_hosts_large, not here.
TEST_F(KnownHostsOracleTest, ALargeFileOfOtherKeysEndsInAcceptance) {
  if (!namespaceSkip_.empty()) GTEST_SKIP() << namespaceSkip_;
  const std::string listing = Name() + " " + Ed25519() + "\n";
  const size_t kLines = 62000;
  const std::string others =
      DistinctP521Lines("*", kLines, sshclient::kMaxLocalFileBytes - listing.size());
  ASSERT_EQ(static_cast<size_t>(std::count(others.begin(), others.end(), '\n')), kLines);
  TempHome home, etc;
  home.WriteFile(".ssh/known_hosts", others + listing);
  ProcessResult result = RunInNamespace(home, etc.path(), 120);
  EXPECT_EQ(result.out, "Command ran successfully");
  EXPECT_EQ(result.exitStatus, 0);
}

// The four files ssh reads by default, in its order: ~/.ssh/known_hosts and known_hosts2, then
// /etc/ssh/ssh_known_hosts and ssh_known_hosts2.
TEST_F(KnownHostsOracleTest, TheFourFilesSshReads) {
  if (!namespaceSkip_.empty()) GTEST_SKIP() << namespaceSkip_;
  const std::string name = Name(), key = Ed25519(), rsa = Rsa();
  const std::string listed = name + " " + key + "\n", revoked = "@revoked * " + key + "\n";
  const struct {
    std::string files[4];  // known_hosts, known_hosts2, ssh_known_hosts, ssh_known_hosts2
    Verdict expected;
    const char* why;
  } rows[] = {
      {{"", listed, "", ""}, Verdict::kAccepted, "listed in ~/.ssh/known_hosts2 only"},
      {{"", "", "", listed}, Verdict::kAccepted, "listed in /etc/ssh/ssh_known_hosts2 only"},
      {{listed, revoked, "", ""}, Verdict::kRefused, "revoked in ~/.ssh/known_hosts2"},
      {{listed, "", "", revoked}, Verdict::kRefused, "revoked in /etc/ssh/ssh_known_hosts2"},
      {{"", name + " " + rsa + "\n", "", ""},
       Verdict::kAccepted,
       "only an RSA key, in ~/.ssh/known_hosts2: the host is asked for its RSA key"},
      {{"", "", "", name + " " + rsa + "\n@revoked * " + rsa + "\n"},
       Verdict::kRefused,
       "only a revoked RSA key, in /etc/ssh/ssh_known_hosts2"},
  };
  const char* const userNames[] = {"known_hosts", "known_hosts2"};
  const char* const systemNames[] = {"ssh_known_hosts", "ssh_known_hosts2"};
  for (const auto& row : rows) {
    TempHome files, home, etc;
    for (int i = 0; i < 2; ++i) {
      WriteText(files.path() + "/" + userNames[i], row.files[i]);
      WriteText(files.path() + "/" + systemNames[i], row.files[2 + i]);
      home.WriteFile(std::string(".ssh/") + userNames[i], row.files[i]);
      WriteText(etc.path() + "/" + systemNames[i], row.files[2 + i]);
    }
    Verdict ssh = AskSshAt(*sshd_, "127.0.0.1",
                           files.path() + "/known_hosts " + files.path() + "/known_hosts2",
                           files.path() + "/ssh_known_hosts " + files.path() + "/ssh_known_hosts2");
    Verdict karsode = VerdictOf(RunInNamespace(home, etc.path()));
    EXPECT_EQ(VerdictName(ssh), std::string(VerdictName(row.expected))) << "ssh: " << row.why;
    EXPECT_EQ(VerdictName(karsode), std::string(VerdictName(ssh))) << "karsode: " << row.why;
  }
}

// An IPv6 address is looked up in its standard form however it was written, as ssh looks it up.
TEST_F(KnownHostsOracleTest, AddressesAreLookedUpInTheirStandardForm) {
  if (!namespaceSkip_.empty()) GTEST_SKIP() << namespaceSkip_;
  START_SSHD(sshd, {"--listen", "::1"});
  const std::string port = sshd->Port(), key = sshd->env.at("SSHD_HOSTKEY_PUB");
  const std::string spellings[] = {"::1", "0::1", "::0:1", "0000::0001", "0:0:0:0:0:0:0:1"};
  const struct {
    std::string text;
    Verdict expected;
    const char* why;
  } rows[] = {
      {"[::1]:" + port + " " + key + "\n", Verdict::kAccepted, "listed in the standard form"},
      {"[0::1]:" + port + " " + key + "\n", Verdict::kRefused,
       "listed in another spelling: that is no name ssh looks up"},
  };
  for (const std::string& spelling : spellings) {
    const std::string systemName = std::string("[").append(spelling).append("]:").append(port);
    for (const auto& row : rows) {
      TempHome files;
      WriteText(files.path() + "/user", row.text);
      WriteText(files.path() + "/global", "");
      Verdict ssh = AskSshAt(*sshd, spelling, files.path() + "/user", files.path() + "/global");
      Verdict karsode = AskKarsode(row.text, "", sshd.get(), systemName);
      EXPECT_EQ(VerdictName(ssh), std::string(VerdictName(row.expected)))
          << "ssh, " << spelling << ": " << row.why;
      EXPECT_EQ(VerdictName(karsode), std::string(VerdictName(ssh)))
          << "karsode, " << spelling << ": " << row.why;
    }
  }
}

// The pools that generated known_hosts texts draw from.
struct GeneratedLines {
  std::vector<std::string> keys;      // "type base64", sound and broken
  std::vector<std::string> hashed;    // hashed host fields
  std::vector<std::string> patterns;  // host patterns, for this host and others
  std::vector<std::string> odd;       // whole lines of other shapes
};

// One line's marker, if it gets one: none for most, and among the rest an unknown one and a
// `@revoked` ended by a tab.
void AppendMarker(const std::function<size_t(size_t)>& pick, std::string* text) {
  size_t marker = pick(8);
  if (marker == 0) *text += "@revoked ";
  if (marker == 1) *text += "@cert-authority ";
  if (marker == 2) *text += pick(2) == 0 ? "@revoked\t" : "@bogus ";
}

// One line's host field: a hashed name, or a list of one to three patterns, some negated.
void AppendHostField(const GeneratedLines& pools, const std::function<size_t(size_t)>& pick,
                     std::string* text) {
  if (pick(5) == 0) {
    *text += pools.hashed[pick(pools.hashed.size())];
    return;
  }
  size_t patterns = 1 + pick(3);
  for (size_t p = 0; p < patterns; ++p) {
    if (p > 0) *text += ",";
    if (pick(4) == 0) *text += "!";
    *text += pools.patterns[pick(pools.patterns.size())];
  }
}

// A known_hosts text of up to five lines drawn from `pools`: markers, negations, blanks, comments
// and line ends of every kind, sometimes without a line end after the last line.
std::string MakeKnownHostsText(const GeneratedLines& pools, std::mt19937* random) {
  const std::function<size_t(size_t)> pick = [random](size_t n) {
    return static_cast<size_t>((*random)() % n);
  };
  std::string text;
  size_t lines = pick(6);
  for (size_t i = 0; i < lines; ++i) {
    if (pick(6) == 0) {
      text += pools.odd[pick(pools.odd.size())];
      text += "\n";
      continue;
    }
    if (pick(4) == 0) text += pick(2) == 0 ? " " : "\t";
    AppendMarker(pick, &text);
    AppendHostField(pools, pick, &text);
    text += pick(4) == 0 ? "\t" : " ";
    text += pools.keys[pick(pools.keys.size())];
    if (pick(4) == 0) text += " comment";
    text += pick(8) == 0 ? "\r\n" : "\n";
  }
  if (!text.empty() && pick(8) == 0) text.pop_back();
  return text;
}

// The key the host shows when offered `algorithms`: that of the first one it has a key for.
std::string KeyShownFor(const std::string& algorithms,
                        const std::map<std::string, std::string>& hostKeys) {
  size_t start = 0;
  while (start <= algorithms.size()) {
    size_t comma = algorithms.find(',', start);
    auto key = hostKeys.find(algorithms.substr(start, comma - start));
    if (key != hostKeys.end()) return key->second;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return "";
}

// A generated text as ssh is given it, karsode being given it as it is. Each file gets a line end
// after its last line: ssh 9.2 reads a last line without a line end on into bytes of earlier
// lines, which karsode (as later ssh releases) does not, and with the line end the two read the
// same lines. A `@revoked` marker ended by a tab is ended by a space: ssh skips the line when a
// space follows later on it, karsode reads it as a revocation, and with the space both read it as
// one.
std::string ForSsh(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  for (size_t at = text.find("@revoked\t"); at != std::string::npos;
       at = text.find("@revoked\t", at)) {
    text[at + 8] = ' ';
  }
  return text;
}

// A text with its control and non-ASCII bytes escaped, one line a line, for failure messages.
std::string EscapedText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Generated known_hosts contents: karsode's matcher, in process, with the host's real keys, and
// ssh against the host must agree on every one.
// The generator's pools and lambdas sit beside the one comparison they feed; clang-tidy counts
// them all into the test's body.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST_F(KnownHostsOracleTest, GeneratedContentsAgreeWithSsh) {
  const char* seedText = getenv("KARSODE_KNOWN_HOSTS_SEED");
  const unsigned long seed =
      seedText != nullptr
          ? strtoul(seedText, nullptr, 10)
          : static_cast<unsigned long>(std::chrono::system_clock::now().time_since_epoch().count() %
                                       1000000007);
  RecordProperty("seed", std::to_string(seed));
  const int kCases = 300;
  const std::string name = Name(), port = sshd_->Port();

  TempHome keys;
  for (const char* type : {"ed25519", "rsa"}) {
    std::vector<std::string> argv = {
        "/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-f", keys.path() + "/other_" + type};
    if (std::string(type) == "rsa") argv.insert(argv.end(), {"-b", "2048"});
    ASSERT_EQ(RunProcess(argv).exitStatus, 0);
  }
  auto publicKey = [&](const std::string& path) {
    std::string text = ReadFile(path);
    return text.substr(0, text.find(' ', text.find(' ') + 1));
  };
  const std::string ed = Ed25519(), ec = Ecdsa(), rsa = Rsa();
  const std::string edBase64 = ed.substr(ed.find(' ') + 1);
  const std::vector<std::string> keyPool = {
      ed,
      ed,
      ec,
      rsa,
      rsa,
      publicKey(keys.path() + "/other_ed25519.pub"),
      publicKey(keys.path() + "/other_rsa.pub"),
      "ssh-rsa " + edBase64,
      "ssh-ed25519 " + edBase64.substr(0, edBase64.size() - 4),
      "ssh-ed25519-cert-v01@openssh.com " + edBase64,
      "rsa-sha2-256 " + rsa.substr(rsa.find(' ') + 1),
      "ssh-ed25519 " + edBase64 + "\r",
      "ssh-ed25519\t" + edBase64,
      "ssh-ed25519 " + Base64(WireString("ED25519") + BlobOf(ed).substr(15)),
      "ecdsa-sha2-nistp256 " + Base64(BlobOf(ec).substr(0, BlobOf(ec).size() - 1) +
                                      static_cast<char>(BlobOf(ec).back() ^ 1)),
      "ecdsa-sha2-nistp384 " + ec.substr(ec.find(' ') + 1),
  };
  // Hashed names, by ssh-keygen: for this host and port, and for another port.
  std::vector<std::string> hashedPool;
  for (const std::string& hashName :
       {name, name, "[127.0.0.1]:1" + port, std::string("127.0.0.1")}) {
    WriteText(keys.path() + "/hash", std::string(hashName).append(" ").append(ed).append("\n"));
    ASSERT_EQ(
        RunProcess({"/usr/bin/ssh-keygen", "-q", "-H", "-f", keys.path() + "/hash"}).exitStatus, 0);
    std::string line = ReadFile(keys.path() + "/hash");
    hashedPool.push_back(line.substr(0, line.find(' ')));
  }
  const std::vector<std::string> patternPool = {
      name,
      "[127.0.0.1]:1" + port,
      "127.0.0.1",
      "*",
      "[*]:" + port,
      "[127.0.0.?]:" + port,
      "[127.0.0.1]:*",
      "127.0.0.*",
      "other.example",
      "[127.0.?.1]:" + port,
      "*:" + port,
      "[127.0.0.1]:" + port + "?",
      "",
      "|1|notbase64|x",
      "[127.0.0.1]:0" + port,
      "*1*",
  };
  const std::vector<std::string> oddLines = {
      "",     "# a comment " + name + " " + ed,
      " \t ", "\x01\x7f\xc3\xa9 garbage",
      "@",    "@revoked",
      name,   name + " " + "ssh-ed25519",
      "|1|",  "!* " + ed,
  };

  const GeneratedLines pools{keyPool, hashedPool, patternPool, oddLines};
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  struct Case {
    std::string user, global;
    sshclient::HostKeyVerdict ours;
    std::string algorithms;
    Verdict ssh = Verdict::kOther;
  };
  std::vector<Case> cases(kCases);
  // The host's key for each algorithm we may ask for; it has no NIST P-384 or P-521 key.
  std::map<std::string, std::string> hostKeys;
  for (const auto& [algorithm, line] :
       std::vector<std::pair<std::string, std::string>>{{"ssh-ed25519", ed},
                                                        {"ecdsa-sha2-nistp256", ec},
                                                        {"rsa-sha2-512", rsa},
                                                        {"rsa-sha2-256", rsa}}) {
    std::string blob;
    ASSERT_TRUE(sshclient::DecodeBase64(line.substr(line.find(' ') + 1).c_str(), &blob));
    hostKeys[algorithm] = blob;
  }
  for (Case& c : cases) {
    c.user = MakeKnownHostsText(pools, &random);
    c.global = MakeKnownHostsText(pools, &random);
    std::vector<std::string> texts = {c.user, c.global};
    const sshclient::KnownHostKeys knownKeys(texts, "127.0.0.1",
                                             static_cast<unsigned int>(std::stoul(port)));
    c.algorithms = knownKeys.PreferredHostKeyAlgorithms();
    const std::string shown = KeyShownFor(c.algorithms, hostKeys);
    ASSERT_FALSE(shown.empty()) << c.algorithms;
    c.ours = knownKeys.Judge(shown);
  }

  TempHome files;
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  workers.reserve(8);
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (size_t i = next++; i < cases.size(); i = next++) {
        std::string user = files.path() + "/u" + std::to_string(i);
        std::string global = files.path() + "/g" + std::to_string(i);
        WriteText(user, ForSsh(cases[i].user));
        WriteText(global, ForSsh(cases[i].global));
        cases[i].ssh = AskSsh(user, global);
      }
      (void)w;
    });
  }
  for (std::thread& worker : workers) worker.join();

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Verdict ours =
        c.ours == sshclient::HostKeyVerdict::kAccepted ? Verdict::kAccepted : Verdict::kRefused;
    ASSERT_NE(c.ssh, Verdict::kOther) << "ssh gave no verdict; seed " << seed << ", case " << i;
    EXPECT_EQ(VerdictName(ours), std::string(VerdictName(c.ssh)))
        << "seed " << seed << " (KARSODE_KNOWN_HOSTS_SEED), case " << i << "\nuser file:\n"
        << EscapedText(c.user) << "\nsystem-wide file:\n"
        << EscapedText(c.global) << "\nwe asked for: " << c.algorithms;
  }
}

}  // namespace
}  // namespace sshdtest
