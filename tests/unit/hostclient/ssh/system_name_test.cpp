// The system names the SSH client accepts and refuses.
#include "hostclient/ssh/system_name.h"

#include <gtest/gtest.h>

#include <string>

#include "hostclient/ssh/codes.h"

namespace sshclient {
namespace {

// Checks how ParseSystemName splits a system name into host, kind and port, and which code it
// answers when it refuses one. One table holds accepted texts with the parts expected from each,
// another holds refused texts with their codes, and a last test takes the longest name allowed.
// Many rows come in pairs on either side of a limit, such as port 65535 and 65536 or a zone of 15
// and 16 bytes, so a changed limit needs both tables changed. Parsing goes by the text alone: a
// zone may name an interface this machine does not have.
struct Accepted {
  const char* text;
  // The host without brackets or port. A zone stays part of it, and so does the case of the
  // letters.
  const char* host;
  HostKind kind;
  // 0 means that the text gave no port. It cannot be confused with a given one, because "host:0"
  // is refused.
  int port;
  const char* why;
};

TEST(SystemNameTest, AcceptedForms) {
  // A port after an IPv6 address needs brackets. "fe80::1:2:3:4" is therefore an address as a
  // whole, with 4 as its last group, while "[::1]:2222" gives host "::1" and port 2222.
  const Accepted rows[] = {
      {"host", "host", HostKind::kName, 0, "a single-label name or Host alias"},
      {"build-01.example.com", "build-01.example.com", HostKind::kName, 0, "dotted name"},
      {"example.com.", "example.com.", HostKind::kName, 0, "fully qualified with a final dot"},
      {"my_alias", "my_alias", HostKind::kName, 0, "configuration aliases may use '_'"},
      {"123.example", "123.example", HostKind::kName, 0, "a numeric label is fine before the end"},
      {"127.0.0.1", "127.0.0.1", HostKind::kIPv4, 0, "IPv4"},
      {"10.1.2.3:2222", "10.1.2.3", HostKind::kIPv4, 2222, "IPv4 with a port"},
      {"host:22", "host", HostKind::kName, 22, "name with a port"},
      {"host:65535", "host", HostKind::kName, 65535, "highest port"},
      {"host:1", "host", HostKind::kName, 1, "lowest port"},
      {"::1", "::1", HostKind::kIPv6, 0, "bare IPv6"},
      {"fe80::1:2:3:4", "fe80::1:2:3:4", HostKind::kIPv6, 0, "bare IPv6, longer"},
      {"[::1]", "::1", HostKind::kIPv6, 0, "bracketed IPv6 without a port"},
      {"[::1]:2222", "::1", HostKind::kIPv6, 2222, "bracketed IPv6 with a port"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", HostKind::kIPv6, 0, "IPv4-mapped IPv6"},
      {"fe80::1%eth0", "fe80::1%eth0", HostKind::kIPv6, 0, "link-local with an interface"},
      {"fe80::1%2", "fe80::1%2", HostKind::kIPv6, 0, "link-local with an interface number"},
      {"[fe80::1%eth0]:22", "fe80::1%eth0", HostKind::kIPv6, 22, "zone in brackets with a port"},
      {"[FE80::1%br-lan.10]", "FE80::1%br-lan.10", HostKind::kIPv6, 0,
       "zone of a VLAN on a bridge; the case is kept: interface names are case-sensitive"},
      {"fe80::1%abcdefghijklmno", "fe80::1%abcdefghijklmno", HostKind::kIPv6, 0,
       "zone of 15 bytes, the longest interface name"},
  };
  for (const Accepted& row : rows) {
    // A new object for each row, so a part the parser failed to set cannot pass with the value
    // from the row before.
    SystemName name;
    // A refusal ends the test here, since the parts compared below would then mean nothing. The
    // text is printed as well, to show which name was refused.
    ASSERT_EQ(ParseSystemName(row.text, &name), kOk) << row.text << ": " << row.why;
    EXPECT_EQ(name.host, row.host) << row.why;
    EXPECT_EQ(name.kind, row.kind) << row.why;
    EXPECT_EQ(name.port, row.port) << row.why;
  }
}

TEST(SystemNameTest, RefusedForms) {
  struct Refused {
    // A std::string and not a C string, because some rows carry a NUL that has to reach the
    // parser.
    std::string text;
    ReturnCode code;
    const char* why;
  };
  // Rows with a NUL give their length, or the literal would be cut at it. In "fe11::\0\0002" an
  // octal escape takes at most three digits, so the bytes are the six of "fe11::", two NULs and a
  // '2', nine in all. The 300 colons break two rules at once, and their code shows that length is
  // judged first.
  const Refused rows[] = {
      {"", kSystemNameInvalid, "empty"},
      {std::string(256, 'a'), kSystemNameTooLong, "256 bytes"},
      {std::string(300, ':'), kSystemNameTooLong, "length is checked before the form"},
      {"host:", kSystemNameInvalid, "port missing"},
      {"host:0", kSystemNameInvalid, "port 0"},
      {"host:65536", kSystemNameInvalid, "port too high"},
      {"host:123456", kSystemNameInvalid, "port too long"},
      {"host:-1", kSystemNameInvalid, "negative port"},
      {"host:+22", kSystemNameInvalid, "signed port"},
      {"host:22x", kSystemNameInvalid, "port with letters"},
      {":22", kSystemNameInvalid, "port without host"},
      {"-oProxyCommand=x", kSystemNameInvalid, "leading '-' could read as an option"},
      {"a..b", kSystemNameInvalid, "empty label"},
      {".host", kSystemNameInvalid, "leading dot"},
      {"host..", kSystemNameInvalid, "two final dots"},
      {std::string(64, 'a') + ".com", kSystemNameInvalid, "label over 63 bytes"},
      {"ho st", kSystemNameInvalid, "space"},
      {"host\t", kSystemNameInvalid, "tab"},
      {"user@host", kSystemNameInvalid, "user part"},
      {"host/path", kSystemNameInvalid, "slash"},
      {"h\xc3\xa9", kSystemNameInvalid, "non-ASCII"},
      {"999.1.1.1", kSystemNameInvalid, "IPv4 octet out of range"},
      {"10.1", kSystemNameInvalid, "short numeric form the resolver would widen"},
      {"1.2.3.4.5", kSystemNameInvalid, "five numeric parts"},
      {"[::1", kSystemNameInvalid, "unclosed bracket"},
      {"[::1]2222", kSystemNameInvalid, "no colon after the bracket"},
      {"[::1]:", kSystemNameInvalid, "empty port after the bracket"},
      {"[host]:22", kSystemNameInvalid, "brackets around a name"},
      {"[127.0.0.1]", kSystemNameInvalid, "brackets around IPv4"},
      {"[]", kSystemNameInvalid, "empty brackets"},
      {"::1:22:", kSystemNameInvalid, "not an IPv6 address"},
      {"fe80::1%", kSystemNameInvalid, "empty zone"},
      {"[fe80::1%]:22", kSystemNameInvalid, "empty zone in brackets"},
      {"fe80::1%abcdefghijklmnop", kSystemNameInvalid, "zone longer than any interface name"},
      {"fe80::1%eth0%eth1", kSystemNameInvalid, "two zones"},
      {"fe80::1%eth 0", kSystemNameInvalid, "space in a zone"},
      {"fe80::1%eth0/64", kSystemNameInvalid, "slash in a zone"},
      {"fe80::1%$(id)", kSystemNameInvalid, "shell text in a zone"},
      {"%eth0", kSystemNameInvalid, "zone without an address"},
      {"127.0.0.1%eth0", kSystemNameInvalid, "zone on an IPv4 address"},
      {"host%eth0", kSystemNameInvalid, "zone on a name"},
      {"[fe80::1]%eth0", kSystemNameInvalid, "zone after the brackets"},
      {"fe80::1%eth0:22", kSystemNameInvalid, "a port needs brackets, also after a zone"},
      {std::string("fe80::1%eth\0", 12), kSystemNameInvalid, "NUL inside a zone"},
      {"gggg::1", kSystemNameInvalid, "not hexadecimal"},
      {"host:22:33", kSystemNameInvalid, "two colons that are no IPv6"},
      {std::string("fe11::\0\0002", 9), kSystemNameInvalid, "NUL inside an IPv6 address"},
      {std::string("[::1\0]", 6), kSystemNameInvalid, "NUL inside brackets"},
      {std::string("host\0", 5), kSystemNameInvalid, "NUL after a name"},
  };
  for (const Refused& row : rows) {
    SystemName name;
    // EXPECT lets every row run. Only the code is checked: what a refused parse leaves in name is
    // not something these tests promise.
    EXPECT_EQ(ParseSystemName(row.text, &name), row.code) << row.why;
  }
}

TEST(SystemNameTest, LongestNameIsAccepted) {
  // 255 bytes: four labels of 63 and a dot between each.
  std::string label(63, 'a');
  // Each label is also at its own limit of 63 bytes, so 4 * 63 + 3 = 255 meets both limits at
  // once. The refused table has the next step of each: 256 bytes, and a label of 64.
  std::string text = label + "." + label + "." + label + "." + label;
  // Checks the test's own arithmetic, so that a changed label length cannot quietly turn this into
  // a test of a shorter name.
  ASSERT_EQ(text.size(), 255U);
  SystemName name;
  EXPECT_EQ(ParseSystemName(text, &name), kOk);
}

}  // namespace
}  // namespace sshclient
