// The known_hosts matcher in process: verdicts for the shapes of line that ssh reads in its own
// way, the order of host-key algorithms, and files that must never be waited on.
#include "hostclient/ssh/known_hosts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostclient/ssh/key_blob.h"
#include "hostclient/ssh/local_file.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace sshclient {
namespace {

using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempHome;

// A throwaway key made by ssh-keygen: "type base64" and the blob itself.
struct TestKey {
  // Type and base64 only, without the comment ssh-keygen adds, so a row can put any host field
  // before it and any ending after it.
  std::string line;
  // The decoded second field of the .pub file, the form in which Judge takes a host's key.
  std::string blob;
};

// Runs ssh-keygen with an empty passphrase and reads back the .pub file it leaves beside the
// private key. Each name must be new in the directory, because ssh-keygen asks before it
// overwrites a key file. Failures are recorded with EXPECT, so the function still returns a key,
// perhaps an empty one, and the test run is marked as failed.
TestKey MakeKey(const TempHome& dir, const std::string& type, const std::string& name) {
  std::string path = dir.path() + "/" + name;
  std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-f", path};
  // Only RSA is given a size. The other types take ssh-keygen's default, and the order tests rely
  // on that for ECDSA: they expect its key to be nistp256.
  if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
  EXPECT_EQ(RunProcess(argv).exitStatus, 0);
  std::string pub = ReadFile(path + ".pub");
  TestKey key;
  size_t space = pub.find(' ');
  // The base64 ends at a space when a comment follows, or at the line end when none does. For
  // "ssh-ed25519 AAAA me\n", space is 11 and end is 16, so line is "ssh-ed25519 AAAA" and the
  // base64 is the 4 characters from 12.
  size_t end = pub.find_first_of(" \n", space + 1);
  key.line = pub.substr(0, end);
  EXPECT_TRUE(DecodeBase64(pub.substr(space + 1, end - space - 1).c_str(), &key.blob));
  return key;
}

// The keys are made once and shared by all tests of the suite, which saves running ssh-keygen for
// each test. Tests must treat them as read-only, since a change would carry over into the tests
// that run later.
class KnownHostsTest : public ::testing::Test {
 protected:
  // gtest calls this once, before the first test of the suite. The directory has to exist before
  // the keys, as MakeKey writes into it, and each key needs its own file name there.
  static void SetUpTestSuite() {
    dir_ = new TempHome();
    host_ = new TestKey(MakeKey(*dir_, "ed25519", "host"));
    other_ = new TestKey(MakeKey(*dir_, "ed25519", "other"));
    ecdsa_ = new TestKey(MakeKey(*dir_, "ecdsa", "ecdsa"));
    rsa_ = new TestKey(MakeKey(*dir_, "rsa", "rsa"));
  }
  // Runs once after the suite's last test. The pointers keep their old values; a repeated run
  // assigns new ones in SetUpTestSuite before a test reads them.
  static void TearDownTestSuite() {
    delete host_;
    delete other_;
    delete ecdsa_;
    delete rsa_;
    delete dir_;
  }
  // ssh-keygen's own hashing of a line's host name.
  static std::string Hashed(const std::string& line) {
    // Every call uses the same file, so a call replaces what the one before it left. The hash is
    // salted at random: the returned text differs between calls even for the same line, and tests
    // can compare only verdicts, not the text.
    std::string path = dir_->path() + "/to_hash";
    {
      // The inner scope closes the stream, so the line has reached the file before ssh-keygen
      // opens it.
      std::ofstream out(path, std::ios::trunc);
      out << line << "\n";
    }
    // With -H, ssh-keygen rewrites the file in place and hashes only the host names. A marker such
    // as @revoked and the key stay readable, which the hashed revocation row depends on.
    EXPECT_EQ(RunProcess({"/usr/bin/ssh-keygen", "-q", "-H", "-f", path}).exitStatus, 0);
    // The text comes back with its line end, so rows that use it add none of their own.
    return ReadFile(path);
  }

  // A user file and a system file, and the verdict on the host's key for [127.0.0.1]:2400.
  struct VerdictRow {
    // Text of the first file given to KnownHostKeys. An empty string stands for a file with no
    // entries.
    std::string user;
    // Text of the second file. Revocations in it count against listings in the first, and its
    // listings count as well.
    std::string global;
    HostKeyVerdict expected;
    const char* why;
  };
  // Each row gets its own KnownHostKeys, so nothing carries over from row to row. EXPECT lets the
  // remaining rows run after a mismatch, and the row's own words tell which one failed.
  static void ExpectVerdicts(const std::vector<VerdictRow>& rows) {
    for (const VerdictRow& row : rows) {
      const std::vector<std::string> texts = {row.user, row.global};
      // The key judged is the same in every row: host_. A row is therefore accepted only by
      // listing host_->line, and a listing of other_, ecdsa_ or rsa_ alone can give at most
      // kChanged.
      EXPECT_EQ(KnownHostKeys(texts, "127.0.0.1", 2400).Judge(host_->blob), row.expected)
          << row.why;
    }
  }

  // The line of an ECDSA key whose point is moved off its curve.
  static std::string OffCurve(const TestKey& key) {
    // An ECDSA blob ends with the Y coordinate of its point. Changing only that leaves the type
    // name, the lengths and X as they were, so the blob still has the right shape and it takes a
    // check of the point itself to turn it down.
    std::string blob = key.blob;
    // Flips the lowest bit of Y, for example 0x3c to 0x3d. One X has just two matching Y values on
    // the curve, and the neighbour of a random one is, for all practical purposes, not the other.
    blob.back() = static_cast<char>(blob.back() ^ 1);
    // Keeps the type name with the space after it and encodes the altered blob behind it, so the
    // result can stand wherever a TestKey's line can.
    return key.line.substr(0, key.line.find(' ') + 1) +
           EncodeBase64(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
  }

  // Static, because gtest builds a new fixture object for each test while SetUpTestSuite runs only
  // once, without an object.
  static TempHome* dir_;
  // The key the server is taken to present in the verdict tests.
  static TestKey* host_;
  // A second key of the same type as host_, so that a mismatch can come from the key bytes alone
  // and not from the type.
  static TestKey* other_;
  static TestKey* ecdsa_;
  static TestKey* rsa_;
};

TempHome* KnownHostsTest::dir_ = nullptr;
TestKey* KnownHostsTest::host_ = nullptr;
TestKey* KnownHostsTest::other_ = nullptr;
TestKey* KnownHostsTest::ecdsa_ = nullptr;
TestKey* KnownHostsTest::rsa_ = nullptr;

// The lines are read where they lie in the file's text: each one's host field and key text, and
// where the key begins and on which line, which is where a verdict reads the key again.
TEST(KnownHostsLinesTest, EachLineIsReadInPlace) {
  const std::string text = std::string("# comment\n") +           // 1
                           "\n" +                                 // 2
                           "a,b ssh-ed25519 AAAA x\n" +           // 3
                           "  @revoked\t* ssh-rsa BBBB\n" +       // 4
                           "@nosuch * ssh-rsa CCCC\n" +           // 5: unknown marker
                           "lonely\n" +                           // 6: no key
                           std::string("h\0 k1 K\0tail\n", 13) +  // 7: NUL ends the host field
                           "last ecdsa EEEE";                     // 8: no line end
  // Holds copies of what the callback is shown, so the comparison can wait until the walk is over.
  struct Seen {
    Marker marker;
    std::string hosts;
    std::string keyText;
    size_t lineNumber;
  };
  // Four of the eight lines are reported. The comment, the blank line, the unknown marker and the
  // line without a key are passed over but still counted, which is why the numbers run 3, 4, 7, 8.
  const std::vector<Seen> expected = {
      {Marker::kNone, "a,b", "ssh-ed25519 AAAA x", 3},
      {Marker::kRevoked, "*", "ssh-rsa BBBB", 4},
      {Marker::kNone, "h", "k1 K", 7},
      {Marker::kNone, "last", "ecdsa EEEE", 8},
  };
  std::vector<Seen> seen;
  ForEachKnownHostsLine(text, [&](const KnownHostsLine& line) {
    // The key text stands in the text where the line says.
    EXPECT_EQ(text.compare(line.keyOffset, line.keyText.size(), line.keyText), 0)
        << line.lineNumber;
    seen.push_back(
        {line.marker, std::string(line.hosts), std::string(line.keyText), line.lineNumber});
  });
  // The loop below indexes expected by the size of seen, so a difference in length has to stop the
  // test here.
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].marker, expected[i].marker) << i;
    EXPECT_EQ(seen[i].hosts, expected[i].hosts) << i;
    EXPECT_EQ(seen[i].keyText, expected[i].keyText) << i;
    EXPECT_EQ(seen[i].lineNumber, expected[i].lineNumber) << i;
  }
}

// A name is first put in its standard form, then given brackets and a port unless the port is 22.
// For "0::1" on port 2450 that means "::1" and then "[::1]:2450"; on port 22 it would stay "::1".
TEST(KnownHostsNameTest, PortFormCaseAndStandardAddresses) {
  const struct {
    std::string host;
    unsigned int port;
    std::string expected;
    const char* why;
  } rows[] = {
      {"Build01.Example.COM", 22, "build01.example.com", "a name in lower case"},
      {"127.0.0.1", 2400, "[127.0.0.1]:2400", "another port: the bracket form"},
      {"::1", 2222, "[::1]:2222", "an IPv6 address on another port"},
      {"::1", 22, "::1", "and on port 22"},
      {"0::1", 2450, "[::1]:2450", "an IPv6 address looked up in its standard form"},
      {"::0:1", 2450, "[::1]:2450", "a zero group spelled out"},
      {"0000::0001", 2450, "[::1]:2450", "leading zeros"},
      {"0:0:0:0:0:0:0:1", 22, "::1", "every group spelled out"},
      {"2001:DB8:0:0:0:0:0:1", 22, "2001:db8::1", "capitals and the longest run of zeros"},
      {"::FFFF:7F00:1", 22, "::ffff:127.0.0.1", "an IPv4-mapped address"},
      {"127.1", 22, "127.0.0.1", "a short IPv4 spelling, as a configuration's HostName may give"},
      {"127.0.0.1.", 22, "127.0.0.1.", "a name that only looks like an address stays as it is"},
      // The loopback interface is there in every network namespace, as interface 1.
      {"fe80::1%lo", 22, "fe80::1%lo", "a link-local address keeps its zone"},
      {"FE80:0::1%lo", 2222, "[fe80::1%lo]:2222", "and is written in its standard form"},
      {"fe80::1%1", 22, "fe80::1%lo", "an interface number stands for the interface's name"},
      {"fe80::1%NoSuchIf0", 22, "fe80::1%nosuchif0",
       "no such interface: the text in lower case, as for a name"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(KnownHostsName(row.host, row.port), row.expected) << row.why;
  }
}

// Each line kept for the host says which file and line it came from, so that a verdict can be
// reported with the line that made it; lines for other hosts and keys ssh would not load are not
// kept.
TEST_F(KnownHostsTest, EntriesKeepTheirFileAndLine) {
  const std::string key = host_->line;
  const std::vector<std::string> texts = {
      "# mine\n[127.0.0.1]:2400 " + key + "\nother.example " + key + "\n",
      "\n\n@revoked * " + key + "\n* ssh-ed25519 AAAA\n127.0.0.1 " + rsa_->line + "\n"};
  const KnownHostKeys keys(texts, "127.0.0.1", 2400);
  const struct {
    // Index into texts: 0 for the user's file, 1 for the system's.
    uint32_t file;
    // Counted from 1 within its own file, with blank and comment lines included.
    uint32_t line;
    Marker marker;
    bool underName;
  } expected[] = {
      {0, 2, Marker::kNone, true},
      {1, 3, Marker::kRevoked, true},
      {1, 5, Marker::kNone, false},  // under the bare name only
  };
  // Guards the indexing below: with fewer entries than expected the loop would read past their
  // end.
  ASSERT_EQ(keys.entries().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(keys.entries()[i].file, expected[i].file) << i;
    EXPECT_EQ(keys.entries()[i].lineNumber, expected[i].line) << i;
    EXPECT_EQ(keys.entries()[i].marker, expected[i].marker) << i;
    EXPECT_EQ(keys.entries()[i].underName, expected[i].underName) << i;
  }
}

TEST_F(KnownHostsTest, Verdicts) {
  // An Ed25519 blob is 4 + 11 + 4 + 32 = 51 bytes, which is exactly 68 base64 characters without
  // padding. This is why adding a single "=" in one of the rows spoils the key.
  const std::string key = host_->line;
  const std::string name = "[127.0.0.1]:2400";
  // In the two rows on pattern length, the run of 'a' never matches the host itself, so only its
  // length decides. At 1,023 bytes the whole list fails although its first pattern fits; at 1,022
  // that first pattern counts again. The row with a NUL builds it as std::string(1, '\0'), because
  // "\0" appended as a C string would add nothing.
  const std::vector<VerdictRow> rows = {
      {name + " " + key + "\n", "", HostKeyVerdict::kAccepted, "listed"},
      {"", name + " " + key + "\n", HostKeyVerdict::kAccepted, "listed in the system file"},
      {name + " " + key + "\n", "@revoked * " + key + "\n", HostKeyVerdict::kRevoked,
       "revoked in the other file wins over a listing"},
      {"@revoked * " + key + "\n" + name + " " + key + "\n", "", HostKeyVerdict::kRevoked,
       "revoked before the listing"},
      {name + " " + key + "\n@revoked " + name + " " + key + "\n", "", HostKeyVerdict::kRevoked,
       "revoked after the listing"},
      {name + " " + key + "\n@revoked [10.0.0.1]:2400 " + key + "\n", "", HostKeyVerdict::kAccepted,
       "a revocation for another host does not count here"},
      {"![127.0.0.1]:2400,[*]:2400 " + key + "\n", "", HostKeyVerdict::kUnknown,
       "negated for this host"},
      {"[*]:2400,![127.0.0.1]:2400 " + key + "\n", "", HostKeyVerdict::kUnknown,
       "negation wins wherever it stands in the list"},
      {"![10.0.0.1]:2400,[*]:2400 " + key + "\n", "", HostKeyVerdict::kAccepted,
       "negated for another host only"},
      {"![127.0.0.1]:2400 " + key + "\n", "", HostKeyVerdict::kUnknown,
       "a negation alone matches nothing"},
      {"[127.0.0.*]:2400 " + key + "\n", "", HostKeyVerdict::kAccepted, "star"},
      {"[127.0.0.?]:2400 " + key + "\n", "", HostKeyVerdict::kAccepted, "question mark"},
      {"[127.0.0.??]:2400 " + key + "\n", "", HostKeyVerdict::kUnknown,
       "a question mark is exactly one character"},
      {"* " + key + "\n", "", HostKeyVerdict::kAccepted, "a lone star takes in the port form too"},
      {"host1,[127.0.0.1]:2400,host2 " + key + "\n", "", HostKeyVerdict::kAccepted, "comma list"},
      {"127.0.0.1 " + key + "\n", "", HostKeyVerdict::kAccepted,
       "nothing under the port form: the bare name is looked up too"},
      {"127.0.0.1 " + key + "\n@revoked 127.0.0.1 " + key + "\n", "", HostKeyVerdict::kRevoked,
       "revoked under the bare name"},
      {"127.0.0.1 " + key + "\n" + name + " " + other_->line + "\n", "", HostKeyVerdict::kChanged,
       "another key under the port form: the bare name is not asked"},
      {"127.0.0.1 " + key + "\n@revoked " + name + " " + other_->line + "\n", "",
       HostKeyVerdict::kAccepted, "a revocation of another key leaves the port form unknown"},
      {"[127.0.0.1]:24000 " + key + "\n", "", HostKeyVerdict::kUnknown, "another port"},
      {"[127.0.0.1]:2400 " + key + "\r\n", "", HostKeyVerdict::kAccepted,
       "a CR line end is whitespace to the base64 reader"},
      {"[127.0.0.1]:2400 " + key + " comment with spaces\n", "", HostKeyVerdict::kAccepted,
       "comment after the key"},
      {"# " + name + " " + key + "\n\n   \n\tgarbage\n" + name + " ssh-ed25519\n", "",
       HostKeyVerdict::kUnknown, "comments, blank and malformed lines vouch for nothing"},
      {"@cert-authority " + name + " " + key + "\n", "", HostKeyVerdict::kUnknown,
       "a certificate authority line vouches for no plain key"},
      {"@revoked\t* " + key + "\n" + name + " " + key + "\n", "", HostKeyVerdict::kRevoked,
       "a marker ended by a tab on a line with spaces later is still the revocation it says"},
      {"@revoked\t\t" + name + "\t" + key + "\n" + name + " " + key + "\n", "",
       HostKeyVerdict::kRevoked, "tabs after the marker and the host field, a space in the key"},
      {name + " " + key + "\n", " \t@revoked\t* " + key + "\n", HostKeyVerdict::kRevoked,
       "after blanks, in the system file"},
      {"@cert-authority\t* " + key + "\n" + name + " " + key + "\n", "", HostKeyVerdict::kAccepted,
       "a certificate authority so marked vouches for no plain key"},
      {"@revoked\tx " + key + "\n" + name + " " + key + "\n", "", HostKeyVerdict::kAccepted,
       "such a revocation for another host does not count here"},
      {"@revokedx\t* " + key + "\n" + name + " " + key + "\n", "", HostKeyVerdict::kAccepted,
       "an unknown marker still makes its line skipped"},
      {"@revoked\t*\t" + key.substr(0, key.find(' ')) + "\t" + key.substr(key.find(' ') + 1) +
           "\n" + name + " " + key + "\n",
       "", HostKeyVerdict::kRevoked, "a marker ended by a tab on a line without spaces"},
      {"@revoked @revoked * " + key + "\n" + name + " " + key + "\n", "", HostKeyVerdict::kAccepted,
       "two markers: the line is skipped"},
      {name + " " + other_->line + "\n", "", HostKeyVerdict::kChanged, "another key"},
      {name + " " + other_->line + "\n" + name + " " + rsa_->line + "\n" + name + " " + key + "\n",
       "", HostKeyVerdict::kAccepted, "several keys of several types"},
      {name + " " + ecdsa_->line + "\n", "", HostKeyVerdict::kChanged, "another type only"},
      {name + " " + OffCurve(*ecdsa_) + "\n127.0.0.1 " + key + "\n", "", HostKeyVerdict::kAccepted,
       "an ECDSA point off its curve is no key under the port form: the bare name is asked"},
      {name + " " + OffCurve(*ecdsa_) + "\n" + name + " " + ecdsa_->line + "\n127.0.0.1 " + key +
           "\n",
       "", HostKeyVerdict::kChanged, "but a sound key after it is"},
      {name + " ssh-rsa " + key.substr(key.find(' ') + 1) + "\n", "", HostKeyVerdict::kUnknown,
       "the type named on the line is not the blob's"},
      {name + " " + key + "=\n", "", HostKeyVerdict::kUnknown, "bad base64 padding"},
      {"[127.0.0.1]:2400" + std::string(1, '\0') + " " + key + "\n", "", HostKeyVerdict::kAccepted,
       "ssh reads on past a NUL that ends the host field"},
      {name + " " + key + "\naaaaaaaaaa " + key + "\n@revoked *\n", "", HostKeyVerdict::kAccepted,
       "a marker and a host pattern, and no key: the line revokes nothing"},
      {"[127.0.0.1]:2400," + std::string(1023, 'a') + " " + key + "\n", "",
       HostKeyVerdict::kUnknown, "a pattern of 1,023 bytes makes the list match nothing"},
      {"[127.0.0.1]:2400," + std::string(1022, 'a') + " " + key + "\n", "",
       HostKeyVerdict::kAccepted, "one byte shorter is fine"},
      {Hashed(name + " " + key), "", HostKeyVerdict::kAccepted, "hashed name"},
      {Hashed("[127.0.0.1]:2401 " + key), "", HostKeyVerdict::kUnknown,
       "hashed name of another port"},
      {"[127.0.0.1]:2400 " + key + "\n", Hashed("@revoked " + name + " " + key),
       HostKeyVerdict::kRevoked, "a hashed revocation"},

  };
  ExpectVerdicts(rows);
}

// A last line without a line end that ends after its host field (an append cut short) holds no
// key, whatever the lines before it held: it neither vouches for a key nor revokes one.
TEST_F(KnownHostsTest, ALineIsExactlyWhatItHolds) {
  const std::string key = host_->line;
  const std::string name = "[127.0.0.1]:2400";
  const std::vector<VerdictRow> rows = {
      {"x " + key + "\n*", "", HostKeyVerdict::kUnknown,
       "a lone star after a line for another host: the star has no key to lend it"},
      {"x " + key + "\n*\n", "", HostKeyVerdict::kUnknown, "the same with its line end"},
      {std::string(16, 'a') + " " + key + "\n" + name, "", HostKeyVerdict::kUnknown,
       "the host's own name, cut short where the line before had its key"},
      {name + " " + key + "\naaaaaaaaaa " + key + "\n@revoked *", "", HostKeyVerdict::kAccepted,
       "a revocation cut short after its pattern revokes nothing"},
      {"x " + key + "\n", "*", HostKeyVerdict::kUnknown,
       "a system file's lone star takes no key from the user's file"},
      {name + "," + std::string(16, 'a') + " " + key + "\n", "@revoked " + name,
       HostKeyVerdict::kAccepted,
       "a system file's revocation cut short takes no key from the user's file"},
      {"x " + key + "\n" + name + " " + key.substr(0, key.find(' ')), "", HostKeyVerdict::kUnknown,
       "a last line cut after its key type"},
      {name + std::string(1, '\0') + " " + key, "", HostKeyVerdict::kAccepted,
       "a NUL after the host field: the line's own bytes after it are still its key"},
  };
  ExpectVerdicts(rows);
}

// Known types move to the front only if the first algorithm's type is not known already; otherwise
// the list stands. The move keeps the order within both groups. With RSA and ECDSA known, nistp256
// and the two RSA names come first, followed by ssh-ed25519, nistp384 and nistp521.
TEST_F(KnownHostsTest, AlgorithmsOfKnownKeysComeFirst) {
  const std::string name = "[127.0.0.1]:2400";
  // Both rsa-sha2 names are signatures by the same kind of key, so one known RSA key moves the two
  // together. ECDSA is different: each curve is a type of its own, and a nistp256 key leaves
  // nistp384 and nistp521 where they are.
  const std::string all =
      "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
      "rsa-sha2-256";
  const struct {
    std::string text;
    std::string expected;
    const char* why;
  } rows[] = {
      {"", all, "nothing known: ssh's own order"},
      {name + " " + rsa_->line + "\n",
       "rsa-sha2-512,rsa-sha2-256,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,"
       "ecdsa-sha2-nistp521",
       "RSA known only: a host with Ed25519 too must show its RSA key"},
      {name + " " + rsa_->line + "\n" + name + " " + ecdsa_->line + "\n",
       "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-ed25519,ecdsa-sha2-nistp384,"
       "ecdsa-sha2-nistp521",
       "known types keep ssh's order among themselves"},
      {name + " " + rsa_->line + "\n" + name + " " + host_->line + "\n", all,
       "an Ed25519 key known: order as it is"},
      {name + " " + rsa_->line + "\n@revoked * " + rsa_->line + "\n", all,
       "a revoked key does not count"},
      {"![127.0.0.1]:2400,* " + rsa_->line + "\n", all, "nor one negated for this host"},
      {"@cert-authority * " + rsa_->line + "\n", all, "nor a certificate authority"},
  };
  for (const auto& row : rows) {
    // The second file is empty, so the order comes from the row's text alone.
    const std::vector<std::string> texts = {row.text, ""};
    EXPECT_EQ(KnownHostKeys(texts, "127.0.0.1", 2400).PreferredHostKeyAlgorithms(), row.expected)
        << row.why;
  }
}

// A host-key list that the configuration built on ssh's default with "+" or "-", ordered as ssh
// orders it: the first algorithm's type decides whether the list stands, certificates included.
TEST_F(KnownHostsTest, ListsBuiltOnTheDefaultAreOrderedAsSshOrdersThem) {
  const std::string name = "[127.0.0.1]:2400";
  // Certificates lead this list and its first entry is the Ed25519 one. A known plain Ed25519 key
  // is therefore enough to leave it unchanged.
  const std::string list =
      "ssh-ed25519-cert-v01@openssh.com,ecdsa-sha2-nistp256-cert-v01@openssh.com,"
      "rsa-sha2-512-cert-v01@openssh.com,ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,ssh-rsa";
  // In the RSA row, the first algorithm's type is unknown, so the three RSA names move up as 512
  // certificate, 512, ssh-rsa, and the other four follow in their old order. The expected text of
  // the certificate authority row equals list, whose certificates already lead. In the last row,
  // counting the bare name's key would have put ssh-ed25519 first.
  const struct {
    std::string list;
    std::string text;
    std::string expected;
    const char* why;
  } rows[] = {
      {list, "", list, "nothing known: the list as it is"},
      {list, name + " " + host_->line + "\n", list,
       "a key of the first certificate's plain type: the list as it is"},
      {list, name + " " + rsa_->line + "\n",
       "rsa-sha2-512-cert-v01@openssh.com,rsa-sha2-512,ssh-rsa,ssh-ed25519-cert-v01@openssh.com,"
       "ecdsa-sha2-nistp256-cert-v01@openssh.com,ssh-ed25519,ecdsa-sha2-nistp256",
       "RSA known: every RSA algorithm first, certificates among them, in the list's order"},
      {"ecdsa-sha2-nistp256-cert-v01@openssh.com,ssh-ed25519,ecdsa-sha2-nistp256",
       name + " " + ecdsa_->line + "\n",
       "ecdsa-sha2-nistp256-cert-v01@openssh.com,ssh-ed25519,ecdsa-sha2-nistp256",
       "a list with ssh-ed25519 taken out judges by its new first algorithm"},
      {list, "@cert-authority " + name + " " + rsa_->line + "\n",
       "ssh-ed25519-cert-v01@openssh.com,ecdsa-sha2-nistp256-cert-v01@openssh.com,"
       "rsa-sha2-512-cert-v01@openssh.com,ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,ssh-rsa",
       "a certificate authority for the host puts certificates first"},
      {list, name + " " + rsa_->line + "\n@revoked * " + rsa_->line + "\n", list,
       "a revoked key does not count"},
      {"ssh-rsa,ssh-ed25519", "127.0.0.1 " + host_->line + "\n", "ssh-rsa,ssh-ed25519",
       "a key under the bare name does not count for another port"},
  };
  for (const auto& row : rows) {
    const std::vector<std::string> texts = {row.text, ""};
    EXPECT_EQ(KnownHostKeys(texts, "127.0.0.1", 2400).OrderedByKnownTypes(row.list), row.expected)
        << row.why;
  }
}

// No process ever writes to the FIFO, so a reader that opened it in the ordinary blocking way
// would hang this test instead of failing it.
TEST(KnownHostsFileTest, OnlyRegularFilesAreRead) {
  TempHome dir;
  const std::string regular = dir.path() + "/regular", fifo = dir.path() + "/fifo",
                    directory = dir.path() + "/directory", large = dir.path() + "/large";
  dir.WriteFile("regular", "host ssh-ed25519 AAAA\n");
  // ASSERT, because without the FIFO its row would see a missing file and no longer test what it
  // is for.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // The file must exist first: truncate changes a file's size but does not create one.
  dir.WriteFile("large", "");
  // One byte over the limit, the smallest size that must be refused. Growing the file this way
  // writes no data, so the test stays quick whatever the limit is.
  ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(kMaxLocalFileBytes) + 1), 0);
  // The path below a regular file fails with ENOTDIR and not ENOENT, yet both count as missing.
  // Missing means no entries, whereas kUnusable tells the caller that something is there which
  // could not be read.
  const struct {
    std::string path;
    LocalFileState expected;
    const char* why;
  } rows[] = {
      {regular, LocalFileState::kRead, "a regular file"},
      {dir.path() + "/absent", LocalFileState::kMissing, "no file: no entries"},
      {regular + "/below", LocalFileState::kMissing, "a file where a directory would be"},
      {fifo, LocalFileState::kUnusable, "a FIFO, never waited on"},
      {directory, LocalFileState::kUnusable, "a directory"},
      {large, LocalFileState::kUnusable, "larger than the limit"},
  };
  for (const auto& row : rows) {
    std::string text;
    EXPECT_EQ(ReadLocalFile(row.path, &text), row.expected) << row.why;
    // The text is compared only after a successful read; the other rows say nothing about what it
    // holds.
    if (row.expected == LocalFileState::kRead) {
      EXPECT_EQ(text, "host ssh-ed25519 AAAA\n");
    }
  }
}

}  // namespace
}  // namespace sshclient
