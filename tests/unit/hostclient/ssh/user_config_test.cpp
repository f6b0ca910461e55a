// The SSH configuration reader alone: which host, port and algorithms a configuration gives for a
// name, judged as OpenSSH's ssh judges them, and which configurations are errors.
#include "hostclient/ssh/user_config.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostclient/ssh/algorithm_lists.h"
#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/config_keywords.h"
#include "hostclient/ssh/config_values.h"
#include "hostclient/ssh/file_owner.h"
#include "hostclient/ssh/libssh_options.h"
#include "hostclient/ssh/match_exec.h"
#include "hostclient/ssh/memory_files.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/proxy_jump.h"
#include "hostclient/ssh/system_name.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace sshclient {
namespace {

// Small SSH configurations are put before two judges: the reader under test, and OpenSSH's own ssh
// -G run as nobody. A table row pairs a configuration with the result expected; a test writes it
// into a temporary home, or holds it in memory, has it read into a HostConfiguration, turns that
// into a short text and compares. A row whose unlikeSsh is set is kept from the comparison with
// ssh. Further down, in-memory files and scripted commands show the order of reads and runs, and
// configurations generated from a seed go through both judges.
struct ReaderCase {
  const char* why;
  const char* config;
  const char* host;  // the name given
  int port;          // the port given with it, 0 for none
  // "host:port", then one " value" per algorithm setting; or "error" for kConfigurationError.
  const char* expected;
  // Why OpenSSH's ssh -G would not say the same, if it would not.
  const char* unlikeSsh = nullptr;
  // The system file's text; the machine's own is always left out.
  const char* systemFile = "";
};

// As a row's unlikeSsh this skips AgreesWithOpenSsh for that row, while GivesWhatSshWouldTake
// still demands "error" of the reader. The rows that use it have an IdentityFile or
// CertificateFile that applies and cannot be expanded.
const char kSshExpandsOnceConnected[] =
    "ssh -G does not expand it; ssh does once connected, and gives up (tests/testhost)";

const ReaderCase ReaderCases[] = {
    // Which value counts.
    {"the first value found wins", "Host a\n  HostName x\nHost *\n  HostName y\n  Port 2000\n", "a",
     0, "x:2000"},
    {"a port given with the name wins over Port", "Host *\n  Port 2000\n", "a", 7, "a:7"},
    {"no configuration: the name and port 22", "", "a", 0, "a:22"},
    // Host lines.
    {"a negated pattern excludes the name whatever else matches",
     "Host * !a\n  HostName x\nHost a\n  HostName y\n", "a", 0, "y:22"},
    {"only negated patterns match nothing", "Host !b\n  HostName x\n", "a", 0, "a:22"},
    {"patterns with * and ?", "Host w?b-*.example\n  HostName x\n", "web-1.example", 0, "x:22"},
    {"Host patterns mind letter case", "Host web\n  HostName x\nHost W*\n  HostName y\n", "Web", 0,
     "y:22"},
    {"Match host and originalhost patterns in any case", "Match originalhost WEB\n  HostName x\n",
     "web", 0, "x:22"},
    {"Host judges the name given, not the HostName found so far",
     "Host a\n  HostName b\nHost b\n  Port 2\n", "a", 0, "b:22"},
    {"names with '_' match like any other", "Host *_box\n  HostName x\n", "my_box", 0, "x:22"},
    {"a '*' in the name is matched by a star of the pattern, as ssh matches it",
     "Host x*?\n  HostName y\n", "x*", 0, "y:22"},
    // Match lines.
    {"Match host judges the HostName found so far",
     "Host a\n  HostName b\nMatch host b\n  Port 2\n", "a", 0, "b:2"},
    {"Match originalhost judges the name given, with comma lists and negation",
     "Match originalhost c,a,!b\n  Port 2\n", "a", 0, "a:2"},
    {"Match user is the user signing on", "Match user bob\n  Port 2\nMatch user alice\n  Port 3\n",
     "a", 0, "a:3"},
    {"Match all, and its negation", "Match !all\n  Port 2\nMatch all\n  Port 3\n", "a", 0, "a:3"},
    {"Match exec decides by the exit status",
     "Match exec false\n  Port 2\nMatch exec \"test %n = a\"\n  Port 3\n", "a", 0, "a:3"},
    {"a Match exec command ended by a signal is an error, as in ssh",
     "Match exec \"kill -TERM $$\"\n  Port 2\n", "a", 0, "error"},
    {"Match criteria are cut at '=' too, as ssh cuts them", "Match originalhost=a\n  Port 2\n", "a",
     0, "a:2"},
    {"Match takes double quotes only", "Match exec 'true x'\n  Port 2\n", "a", 0, "error"},
    {"Match keeps no quote behind a backslash", "Match exec \"test 1 = \\\"1\\\"\"\n  Port 2\n",
     "a", 0, "error"},
    {"a comment ends a Match line", "Match originalhost a # note\n  Port 2\n", "a", 0, "a:2"},
    {"every criterion of a Match must hold", "Match originalhost a user bob\n  Port 2\n", "a", 0,
     "a:22"},
    // Match final and Match canonical: a second reading of the files.
    {"Match final reads the files again, where Host lines judge the host found",
     "Host alias\n  HostName real\nHost real\n  Port 2222\nMatch final\n  User x\n", "alias", 0,
     "real:2222"},
    {"Match canonical alone asks for no second reading and does not hold in the first",
     "Match canonical\n  Port 2224\nHost alias\n  HostName %h.example\n", "alias", 0,
     "alias.example:22"},
    {"Match canonical holds in the reading that Match final asked for",
     "Match canonical\n  Port 2224\nHost alias\n  HostName %h.example\nMatch final\n", "alias", 0,
     "alias.example:2224"},
    {"!final holds in the first reading, and its value comes first",
     "Match !final\n  Port 2224\nMatch final\n  Port 2225\n", "a", 0, "a:2224"},
    {"Match final asks for the second reading where an earlier criterion fails",
     "Host a\n  HostName q\nHost q\n  Port 4\nMatch originalhost b final\n", "a", 0, "q:4"},
    {"!final asks for the second reading too",
     "Host a\n  HostName q\nHost q\n  Port 4\nMatch !final\n", "a", 0, "q:4"},
    {"Host lines of the second reading judge the host in lower case",
     "Host Web\n  HostName Up.Example\nHost Up.Example\n  Port 6\nHost up.example\n  Port 5\n"
     "Match final\n",
     "Web", 0, "up.example:5"},
    {"Host lines of the second reading judge the name given in lower case",
     "Host a\n  Port 5\nMatch final\n", "A", 0, "a:5"},
    {"Match host judges the host found, originalhost the name given, in both readings",
     "Host a\n  HostName q\nMatch final originalhost a host q\n  Port 9\n", "a", 0, "q:9"},
    {"an address keeps its letter case in the second reading",
     "Host a\n  HostName FE80::A\nHost fe80::a\n  Port 5\nHost FE80::A\n  Port 6\nMatch final\n",
     "a", 0, "FE80::A:6"},
    {"the first reading's values win over the second's", "Port 3\nMatch final\n  Port 4\n", "a", 0,
     "a:3"},
    {"a HostName of the second reading changes nothing", "Match final\n  HostName z\n", "a", 0,
     "a:22"},
    {"a HostName of the second reading is not expanded", "Match final\n  HostName %u\n", "a", 0,
     "a:22"},
    {"Match final all", "Match final all\n  Port 5\n", "a", 0, "a:5"},
    {"a Match exec after final runs in the second reading, with the host found for %h",
     "Match final exec \"test %h = q\"\n  Port 9\nHost a\n  HostName q\n", "a", 0, "q:9"},
    {"a setting refused where it applies, in the second reading",
     "Match final\n  KnownHostsCommand /bin/true\n", "a", 0, "error", "ssh runs the command"},
    {"a setting refused where it applies, under a Match canonical no reading reaches",
     "Match canonical\n  CanonicalizeHostname yes\n", "a", 0, "a:22"},
    {"CanonicalizeHostname of the second reading: ssh has settled canonicalisation before it",
     "Match final\n  CanonicalizeHostname yes\n", "a", 0, "a:22"},
    {"CanonicalizeHostname of the first reading still counts where final is asked for",
     "Match !final\n  CanonicalizeHostname always\nMatch final\n", "a", 0, "error",
     "ssh canonicalises the name"},
    {"an argument after final", "Match final x\n", "a", 0, "error"},
    // Lines.
    {"keywords in any case, with '=', comments and quotes",
     "# a comment\nHOST a # another\n  hostname=\"x\"\n  Port = 2022\n", "a", 0, "x:2022"},
    {"%h and %% in HostName", "Host *\n  HostName %h.100%%.example\n", "a", 0, "a.100%.example:22"},
    {"a blank line and a line without a line end", "\n\nHost a\n  Port 5", "a", 0, "a:5"},
    // Include.
    {"Host lines of an included file end with it", "Host a\n  Include {SSH}/included\n  Port 5\n",
     "a", 0, "a:5"},
    {"an included file has Host lines of its own", "Include {SSH}/inc*\n", "b", 0, "q:22"},
    {"a relative Include is found in ~/.ssh", "Include included\n", "b", 0, "q:22",
     "ssh would look in the home of the user it runs as"},
    // Algorithms.
    {"Ciphers and MACs go both ways, with KexAlgorithms, HostKeyAlgorithms and Compression",
     "Ciphers aes128-ctr\nMACs hmac-sha2-256\nKexAlgorithms curve25519-sha256\n"
     "HostKeyAlgorithms ssh-ed25519\nCompression no\n",
     "a", 0,
     "a:22 aes128-ctr aes128-ctr hmac-sha2-256 hmac-sha2-256 curve25519-sha256 ssh-ed25519 no"},
    {"a + list is built on ssh's default, and the first value still wins",
     "KexAlgorithms +diffie-hellman-group1-sha1\n"
     "KexAlgorithms curve25519-sha256\n",
     "a", 0,
     "a:22 sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com,curve25519-sha256,"
     "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
     "diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
     "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256,diffie-hellman-group1-sha1"},
    {"a -, + or ^ list where it does not apply is taken", "Host b\n  Ciphers -aes128-ctr\n", "a", 0,
     "a:22"},
    {"settings of a block that does not apply are not taken", "Host b\n  Ciphers aes128-ctr\n", "a",
     0, "a:22"},
    // Errors.
    {"a port out of range", "Port 0\n", "a", 0, "error"},
    {"a port by its service name", "Port ssh\n", "a", 0, "a:22"},
    {"a port that is neither a number nor a service", "Port no-such-service\n", "a", 0, "error"},
    {"a bad value in a block that does not apply is still an error", "Host b\n  Port 70000\n", "a",
     0, "error"},
    {"Host without patterns", "Host\n", "a", 0, "error"},
    {"an escape HostName does not take", "HostName %u.example\n", "a", 0, "error"},
    {"a HostName that does not count is not expanded",
     "HostName x\nHost b\n  HostName %u.example\nHost *\n  HostName %u\n", "a", 0, "x:22"},
    {"a control character in a HostName of a block that does not apply",
     "Host b\n  HostName a\x01z\n", "a", 0, "a:22"},
    {"a HostName that would read as an option", "HostName -oProxyCommand=x\n", "a", 0, "error",
     "ssh 9.2 takes it and fails later"},
    {"Match all beside other criteria", "Match all host a\n", "a", 0, "error"},
    {"Match all last, after one other criterion, as ssh takes it",
     "Match originalhost a all\n  Port 2\n", "a", 0, "a:2"},
    {"Match all last, after two other criteria", "Match originalhost a user alice all\n", "a", 0,
     "error"},
    {"a Match criterion without its argument", "Match host\n", "a", 0, "error"},
    {"Match without criteria", "Match\n", "a", 0, "error"},
    {"a quote that is not closed", "HostName \"x\n", "a", 0, "error"},
    {"Compression that is neither yes nor no", "Compression maybe\n", "a", 0, "error"},
    {"~ in an Include of the system file", "", "a", 0, "error", "ssh -F reads no system file",
     "Include ~/.ssh/included\n"},
    // Keywords ssh does not know, and values it does not take, refuse the whole file wherever
    // they stand.
    {"a misspelt block header moves no job",
     "Hots db-test\n  HostName 127.0.0.2\n  Port 2458\nHost db-prod\n  HostName 127.0.0.1\n",
     "db-prod", 0, "error"},
    {"a misspelt keyword", "Host a\n  Hostnmae x\n", "a", 0, "error"},
    {"a keyword in a block that does not apply is still known or not", "Host b\n  Junk x\n", "a", 0,
     "error"},
    {"a byte-order mark before the first keyword", "\xEF\xBB\xBFHost a\n  HostName x\n", "a", 0,
     "error"},
    {"a vertical tab between keyword and value", "Port\v2000\n", "a", 0, "error"},
    {"a no-break space between keyword and value",
     "Port\xC2\xA0"
     "2000\n",
     "a", 0, "error"},
    {"a keyword without its argument", "User\n", "a", 0, "error"},
    {"a keyword followed by a comment only", "Port # none\n", "a", 0, "error"},
    {"an unknown keyword without an argument", "Junk\n", "a", 0, "error"},
    {"an empty Host pattern", "Host \"\"\n", "a", 0, "error"},
    {"an empty Host pattern after one that matches", "Host a \"\"\n  HostName x\n", "a", 0,
     "error"},
    {"an empty Host pattern after a negated match is not looked at", "Host !a \"\"\n  HostName x\n",
     "a", 0, "a:22"},
    {"a value ssh does not take", "StrictHostKeyChecking maybe\n", "a", 0, "error"},
    {"a time ssh does not read, in a block that does not apply", "Host b\n  ConnectTimeout soon\n",
     "a", 0, "error"},
    {"an extra argument", "ConnectTimeout 5 6\n", "a", 0, "error"},
    {"an empty Include", "Include \"\"\n", "a", 0, "error"},
    {"an unknown keyword in an included file", "Include {SSH}/junk\n", "a", 0, "error"},
    {"an unknown keyword in a file included where nothing applies",
     "Host b\n  Include {SSH}/junk\n", "a", 0, "error"},
    {"an algorithm ssh does not know, even where the list does not apply",
     "Host b\n  Ciphers aes128-ctr,nosuch-cipher\n", "a", 0, "error"},
    {"a MAC ssh does not know", "MACs hmac-sha2-256,nosuch\n", "a", 0, "error"},
    {"a key-exchange method ssh does not know, after a +", "KexAlgorithms +nosuch\n", "a", 0,
     "error"},
    {"a key-type pattern that matches no type", "HostKeyAlgorithms nosuch*\n", "a", 0, "error"},
    {"a key-type pattern that matches some", "HostKeyAlgorithms ssh-ed25519*\n", "a", 0,
     "a:22 ssh-ed25519,ssh-ed25519-cert-v01@openssh.com"},
    {"a list that removes names is not checked", "Host b\n  Ciphers -nosuch\n", "a", 0, "a:22"},
    {"a forwarding without its target", "Host b\n  LocalForward 8080\n", "a", 0, "error"},
    {"a DSCP name ssh does not know", "Host b\n  IPQoS fast\n", "a", 0, "error"},
    {"an environment setting without '='", "Host b\n  SetEnv LANG\n", "a", 0, "error"},
    {"an escape character of two letters", "Host b\n  EscapeChar ab\n", "a", 0, "error"},
    {"a GSSAPI key exchange ssh does not know", "Host b\n  GSSAPIKexAlgorithms x\n", "a", 0,
     "error"},
    {"GSSAPI key exchanges named by their family, up to the first empty name",
     "Host b\n  GSSAPIKexAlgorithms gss-group14-sha256-,gss-gex-sha1-x,,junk\n", "a", 0, "a:22"},
    {"a GSSAPI key exchange in capitals", "Host b\n  GSSAPIKexAlgorithms GSS-gex-sha1-\n", "a", 0,
     "error"},
    {"\"none\" beside other canonical domains", "Host b\n  CanonicalDomains a.example none\n", "a",
     0, "error"},
    {"values of ignored keywords that ssh takes",
     "Host b\n  LocalForward 8080 localhost:80\n  IPQoS af21 cs1\n  SetEnv A=1 B=2\n"
     "  EscapeChar ^A\n  RekeyLimit 1G 1h\n  FingerprintHash sha1\n  ProxyJump a b\n",
     "a", 0, "a:22"},
    // Values of ignored keywords that ssh expands: as it reads the file, wherever they stand, or
    // where it uses them, where they count. KARSODE_TEST_UNSET is set nowhere.
    {"an unset variable in IdentityAgent, where it does not apply",
     "Host b\n  IdentityAgent ${KARSODE_TEST_UNSET}\n", "a", 0, "error"},
    {"a variable that is set, in IdentityAgent", "IdentityAgent ${PATH}/x\n", "a", 0, "a:22"},
    {"an IdentityAgent variable that is not closed", "Host b\n  IdentityAgent ${PATH\n", "a", 0,
     "error"},
    {"an empty IdentityAgent variable", "Host b\n  IdentityAgent x${}\n", "a", 0, "error"},
    {"an IdentityAgent $NAME that is no name", "Host b\n  IdentityAgent $A-B\n", "a", 0, "error"},
    {"an IdentityAgent $ without a name", "Host b\n  IdentityAgent $\n", "a", 0, "error"},
    {"an IdentityAgent $NAME is not looked up", "IdentityAgent $KARSODE_TEST_UNSET\n", "a", 0,
     "a:22"},
    {"an escape ssh does not offer, in the IdentityAgent that counts", "IdentityAgent /x/%X\n", "a",
     0, "error"},
    {"an escape ssh does not offer, in an IdentityAgent that does not apply",
     "Host b\n  IdentityAgent /x/%X\n", "a", 0, "a:22"},
    {"an escape ssh does not offer, in an IdentityAgent after the one that counts",
     "IdentityAgent /y\nIdentityAgent /x/%X\n", "a", 0, "a:22"},
    {"a '%' at the end of an IdentityAgent", "IdentityAgent /x/%\n", "a", 0, "error"},
    {"the escapes ssh offers in IdentityAgent", "IdentityAgent %d/%C/%h%p%r%u%i%L%l%n%k%%\n", "a",
     0, "a:22"},
    {"an unset variable in the ControlPath that counts",
     "ControlPath ${KARSODE_TEST_UNSET}/x\nControlPath /y\n", "a", 0, "error"},
    {"an unset variable in a ControlPath that does not apply",
     "Host b\n  ControlPath ${KARSODE_TEST_UNSET}/x\n", "a", 0, "a:22"},
    {"a ControlPath variable that is not closed", "ControlPath /x/${PATH\n", "a", 0, "error"},
    {"%T, which ControlPath does not offer", "ControlPath /x/%T\n", "a", 0, "error"},
    {"ControlPath none", "ControlPath none\n", "a", 0, "a:22"},
    {"an escape ssh does not offer, in RemoteCommand", "RemoteCommand echo %X\n", "a", 0, "error"},
    {"RemoteCommand keeps ${ as it stands", "RemoteCommand echo ${KARSODE_TEST_UNSET} %%\n", "a", 0,
     "a:22"},
    {"RemoteCommand none with more after it is a command", "RemoteCommand none %X\n", "a", 0,
     "error"},
    {"an unset variable in a ForwardAgent socket, where it does not apply",
     "Host b\n  ForwardAgent ${KARSODE_TEST_UNSET}\n", "a", 0, "error"},
    {"the first ForwardAgent socket counts, after a flag too",
     "ForwardAgent yes\nForwardAgent /a/%X\n", "a", 0, "error"},
    {"an unset variable in a forwarding, where it does not apply",
     "Host b\n  LocalForward 1234 ${KARSODE_TEST_UNSET}:80\n", "a", 0, "error"},
    {"an unset variable in a dynamic forwarding",
     "Host b\n  DynamicForward ${KARSODE_TEST_UNSET}\n", "a", 0, "error"},
    {"an escape ssh does not offer, in a forwarding's socket path", "LocalForward /tmp/%X h:80\n",
     "a", 0, "error"},
    {"an escape ssh does not offer, in a socket path of every forwarding that applies",
     "RemoteForward 80 h:80\nRemoteForward /tmp/s /tmp/%X\n", "a", 0, "error"},
    {"an escape ssh does not offer, in a forwarding's socket path that does not apply",
     "Host b\n  LocalForward /tmp/%X h:80\n", "a", 0, "a:22"},
    {"an escape ssh does not offer, in an IdentityFile that applies",
     "IdentityFile ~/.ssh/%h\nIdentityFile /x/%X\n", "a", 0, "error", kSshExpandsOnceConnected},
    {"an unset variable in a CertificateFile that applies",
     "CertificateFile /x/${KARSODE_TEST_UNSET}\n", "a", 0, "error", kSshExpandsOnceConnected},
    {"an escape ssh does not offer, in an IdentityFile that does not apply",
     "Host b\n  IdentityFile /x/%X\n", "a", 0, "a:22"},
    // IgnoreUnknown.
    {"IgnoreUnknown passes over the keywords it names, in any case",
     "IgnoreUnknown junk*,Other\nJUNKWORD x\nHost a\n  HostName x\n", "a", 0, "x:22"},
    {"IgnoreUnknown counts only from where it stands", "Junkword x\nIgnoreUnknown Junk*\n", "a", 0,
     "error"},
    {"IgnoreUnknown in a block that does not apply", "Host b\n  IgnoreUnknown Junk*\nJunk x\n", "a",
     0, "error"},
    {"IgnoreUnknown does not excuse a value ssh refuses",
     "IgnoreUnknown *\nStrictHostKeyChecking maybe\n", "a", 0, "error"},
    // What ssh takes.
    {"a quoted keyword", "\"Port\" 2456\n", "a", 0, "a:2456"},
    {"a line that starts with '='", "=Port 2456\n", "a", 0, "a:2456"},
    {"a port with a plus sign", "Port +2456\n", "a", 0, "a:2456"},
    {"a quoted port with a leading blank", "Port \" 2456\"\n", "a", 0, "a:2456"},
    {"a keyword whose quote is not closed: ssh passes over the line", "\"Port 2456\n", "a", 0,
     "a:22"},
    {"keywords that change nothing of where or how we connect",
     "ForwardAgent yes\nServerAliveInterval 30\nSendEnv LANG LC_*\nUser bob\nProtocol 2\n"
     "UseRoaming no\nGSSAPIAuthentication yes\nHashKnownHosts yes\nStrictHostKeyChecking no\n",
     "a", 0, "a:22"},
    // What would take the connection elsewhere, or judge the host key otherwise, than we do.
    {"ProxyJump where it applies leaves the host and port", "ProxyJump bastion\n", "a", 0, "a:22"},
    {"ProxyJump where it does not apply", "Host b\n  ProxyJump bastion\n", "a", 0, "a:22"},
    {"ProxyCommand none changes nothing", "ProxyCommand none\n", "a", 0, "a:22"},
    {"ProxyJump none, first, wins over a later one", "ProxyJump none\nProxyJump bastion\n", "a", 0,
     "a:22"},
    {"AddressFamily any changes nothing", "AddressFamily any\n", "a", 0, "a:22"},
    {"HostKeyAlias changes no host or port", "HostKeyAlias other\n", "a", 0, "a:22"},
    {"UserKnownHostsFile changes no host or port", "UserKnownHostsFile /dev/null\n", "a", 0,
     "a:22"},
    {"CheckHostIP yes changes no host or port", "CheckHostIP yes\n", "a", 0, "a:22"},
    {"CanonicalizeHostname yes", "CanonicalizeHostname yes\n", "a", 0, "error",
     "ssh canonicalises the name"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReaderCase. Without it a failing row would be shown as the raw bytes of the struct instead of
// its reason.
void PrintTo(const ReaderCase& row, std::ostream* out) { *out << row.why; }

// The text with "{SSH}" replaced by the home's .ssh folder.
std::string WithSshDirectory(std::string text, const testsupport::TempHome& home) {
  // The marker has to match the spelling used in the tables exactly; a row with another spelling
  // would hand the braces on to the reader as part of a path.
  const std::string marker = "{SSH}";
  // The search starts from the beginning after each replacement, so several markers in one text
  // are all replaced. It ends because the folder's path does not itself hold the marker; a path
  // that did would be replaced for ever.
  for (size_t at; (at = text.find(marker)) != std::string::npos;) {
    text.replace(at, marker.size(), home.sshDirectory());
  }
  return text;
}

// "host:port", then each algorithm list the configuration chose, once per direction where it
// goes both ways, and the compression chosen.
std::string Describe(const HostConfiguration& configuration) {
  // This part is present whatever the configuration set, so a row that expects just "a:22" also
  // claims that no algorithm list and no compression was chosen.
  std::string text = configuration.host + ":" + std::to_string(configuration.port);
  // The order here is the order of the values in a row's expected text. Ciphers and MACs stand
  // twice, for the two directions, so "Ciphers aes128-ctr" alone gives "a:22 aes128-ctr
  // aes128-ctr". Pointers are listed so that the strings are not copied.
  for (const std::string* list :
       {&configuration.ciphers, &configuration.ciphers, &configuration.macs, &configuration.macs,
        &configuration.keyExchange, &configuration.hostKeyAlgorithms}) {
    // An empty list means that the configuration chose none, and it adds neither text nor a blank.
    // A list built on ssh's default with + arrives here written out in full.
    if (!list->empty()) text += " " + *list;
  }
  // Three states are told apart: unset adds nothing, yes adds " yes" and no adds " no". Testing
  // the value without has_value() would make "Compression no" look like no setting at all.
  if (configuration.compression.has_value()) text += *configuration.compression ? " yes" : " no";
  return text;
}

// The fixture holds no state of its own. It ties the two TEST_P bodies below to one table, and
// each body makes its own temporary home, so that rows cannot see each other's files.
class Reader : public ::testing::TestWithParam<ReaderCase> {};

// The reader's half of a row: four files are written, the configuration is read through the real
// file system, and the outcome is reduced to one string. Match exec commands in the rows really
// run here, through the shell.
TEST_P(Reader, GivesWhatSshWouldTake) {
  const ReaderCase& row = GetParam();
  testsupport::TempHome home;
  home.WriteFile(".ssh/config", WithSshDirectory(row.config, home));
  // For the name a, "Host a", Include of this file and then "Port 5" must give a:5: the Host b
  // opened in the included file ends with that file, so Port 5 still belongs to Host a. For the
  // name b the same file gives the host q.
  home.WriteFile(".ssh/included", "Host b\n  HostName q\n");
  // The unknown keyword must refuse the whole configuration even where the Include stands in a
  // block that does not apply, so rows reach this file both ways.
  home.WriteFile(".ssh/junk", "Junk x\n");
  // Written for each row, mostly empty, and named in the request below. That keeps the result
  // independent of the system configuration on the machine that runs the tests.
  home.WriteFile("system", row.systemFile);
  // Whatever the umask: a file others could write would be refused, as ssh refuses it.
  for (const char* file : {"config", "included", "junk"}) {
    chmod((home.sshDirectory() + "/" + file).c_str(), 0644);
  }
  ConfigurationRequest request;
  request.host = row.host;
  request.port = row.port;
  // Rows with Match user and with %r in a Match exec count on this name: "Match user bob" must
  // fail and "Match user alice" must hold.
  request.user = "alice";
  request.sshDirectory = home.sshDirectory();
  request.systemFile = home.path() + "/system";
  HostConfiguration configuration;
  // The deadline covers the whole reading, the Match exec commands included, so a command that
  // hangs makes the row fail instead of stopping the run.
  ReturnCode code = ReadHostConfiguration(
      request, std::chrono::steady_clock::now() + std::chrono::seconds(10), &configuration);
  // The word stands for a refusal until the reader reports success, which lets rows expect a
  // refusal with the same field that otherwise holds host and port.
  std::string got = "error";
  if (code == kOk) {
    got = Describe(configuration);
  } else {
    // A row that expects "error" would match any failure by its text alone. This check also asks
    // that the failure is one of the configuration, not, say, a lack of resources.
    EXPECT_EQ(code, kConfigurationError);
  }
  EXPECT_EQ(got, row.expected);
}

// One instantiation serves both TEST_P bodies of the suite, so a row added to the table is checked
// against the reader and against ssh without further code.
INSTANTIATE_TEST_SUITE_P(UserConfig, Reader, ::testing::ValuesIn(ReaderCases));

// The same rows through OpenSSH's ssh -G, which prints the host and port it would use. It runs
// as nobody, whose home has no .ssh, so that it never reads the real user's files.
// OpenSSH's ssh -G on the file at `path` (which nobody can read) for `host` and `port` (0: none),
// signing on as alice.
testsupport::ProcessResult DumpAsNobody(const std::string& path, const std::string& host,
                                        int port = 0) {
  // setpriv gives up root's user, group and extra groups and then runs ssh, which so looks for
  // nobody's home. With -F ssh reads this one file and no system file, so a row about the system
  // file cannot be compared this way. The login name alice is the one the reader's requests carry,
  // which Match user and %r depend on.
  std::vector<std::string> argv = {"/usr/bin/setpriv",
                                   "--reuid=nobody",
                                   "--regid=nogroup",
                                   "--clear-groups",
                                   "--",
                                   "/usr/bin/ssh",
                                   "-G",
                                   "-F",
                                   path,
                                   "-l",
                                   "alice"};
  // A port on the command line wins over any Port in the file, as request.port does for the
  // reader: "Port 2000" with 7 given yields 7. Passing 0 on would be a bad port, not an absent
  // one.
  if (port != 0) argv.insert(argv.end(), {"-p", std::to_string(port)});
  // The host comes after the options, since ssh takes the first word that is no option as the
  // destination.
  argv.push_back(host);
  testsupport::ProcessOptions options;
  // The limit keeps a hanging ssh, or a Match exec command it waits for, from blocking the test.
  // Callers look at timedOut before they read anything into the exit status.
  options.timeoutSeconds = 20;
  return testsupport::RunProcess(argv, options);
}

// The same on `config`, written to a file in `home`; unset when it cannot run so here.
std::optional<testsupport::ProcessResult> RunSshConfigDump(const testsupport::TempHome& home,
                                                           const std::string& config,
                                                           const std::string& host, int port) {
  // Switching to nobody needs root. An unset result says nothing about the configuration, so
  // callers skip the test or pass on to their next row instead of counting it as a refusal.
  if (getuid() != 0) return std::nullopt;
  // Nobody must be able to enter the folder to open the file given with -F. The .ssh folder is
  // opened as well because Include lines with {SSH} lead there.
  chmod(home.path().c_str(), 0755);
  chmod(home.sshDirectory().c_str(), 0755);
  // The file goes beside .ssh, not into it, since ssh is pointed at it with -F. Files such as
  // .ssh/included must have been written by the caller before this point, as ssh runs within this
  // call.
  home.WriteFile("config", config);
  testsupport::ProcessResult result = DumpAsNobody(home.path() + "/config", host, port);
  // ssh's refusals and setpriv's own failures both end in a non-zero status, so the program's name
  // in the error output tells them apart. Without this, a machine where setpriv may not switch
  // users would make each valid row look refused.
  if (result.exitStatus == 1 && result.err.find("setpriv") != std::string::npos) {
    return std::nullopt;
  }
  return result;
}

// ssh -G's dump as keyword and value, a line each ("" for a keyword printed without a value).
std::map<std::string, std::string> DumpedValues(const std::string& out) {
  // A keyword that occurs on several lines keeps the last one, so the map suits settings that ssh
  // prints once. The proxy test reads the lines itself instead.
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The cut is at the first blank only, so a value of several words stays whole: "ipqos af21
    // cs1" becomes the keyword "ipqos" with "af21 cs1".
    const size_t blank = line.find(' ');
    // Without a blank, substr(0, npos) takes the whole line as the keyword. The separate branch
    // for the value is needed because blank + 1 would wrap to 0 there and give the keyword back as
    // its own value.
    values[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return values;
}

// ssh's half of a row. It shows that the expected text is what OpenSSH does and not just what the
// reader does; a row is right when both halves pass with the same string.
TEST_P(Reader, AgreesWithOpenSsh) {
  const ReaderCase& row = GetParam();
  if (row.unlikeSsh != nullptr) GTEST_SKIP() << row.unlikeSsh;
  testsupport::TempHome home;
  // The two files must exist before ssh starts, as the configuration may include them by the full
  // path that replaces {SSH}.
  home.WriteFile(".ssh/included", "Host b\n  HostName q\n");
  home.WriteFile(".ssh/junk", "Junk x\n");
  auto result = RunSshConfigDump(home, WithSshDirectory(row.config, home), row.host, row.port);
  if (!result.has_value()) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
  // A run stopped by the time limit could otherwise pass for ssh's refusal and agree with a row
  // that expects "error".
  ASSERT_FALSE(result->timedOut);
  std::string got = "error";
  if (result->exitStatus == 0) {
    std::map<std::string, std::string> values = DumpedValues(result->out);
    // The subscript gives an empty text for a missing keyword, so a dump without a host or port
    // shows up as a mismatch such as ":22".
    got = values["hostname"] + ":" + values["port"];
  }
  // ssh -G prints the host name in lower case; the rows name hosts in lower case.
  std::string expected = row.expected;
  // The text is compared up to its first blank: "a:22 aes128-ctr aes128-ctr" is cut to "a:22", and
  // "error", which has none, stays whole. What ssh makes of the algorithm lists is compared in the
  // AlgorithmLists suite.
  EXPECT_EQ(got, expected.substr(0, expected.find(' '))) << result->err;
}

// ---- Algorithm lists built on ssh's default ----

const char kDefaultCiphers[] =
    "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,"
    "aes256-gcm@openssh.com";
// The order counts as much as the names, since expected lists are compared as plain strings. The
// row that removes a name ssh does not know expects this text unchanged.
const char kDefaultMacs[] =
    "umac-64-etm@openssh.com,umac-128-etm@openssh.com,hmac-sha2-256-etm@openssh.com,"
    "hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,umac-64@openssh.com,"
    "umac-128@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1";
// The certificate types are kept apart from the plain ones because "-ssh-ed25519" takes away the
// plain name only: the row for it expects this half whole, followed by the plain names without the
// first.
const char kDefaultKeyCertificates[] =
    "ssh-ed25519-cert-v01@openssh.com,ecdsa-sha2-nistp256-cert-v01@openssh.com,"
    "ecdsa-sha2-nistp384-cert-v01@openssh.com,ecdsa-sha2-nistp521-cert-v01@openssh.com,"
    "sk-ssh-ed25519-cert-v01@openssh.com,sk-ecdsa-sha2-nistp256-cert-v01@openssh.com,"
    "rsa-sha2-512-cert-v01@openssh.com,rsa-sha2-256-cert-v01@openssh.com";
// Joined behind the certificate types, with a comma between, this completes the default list of
// host-key types. Neither half has a comma at its ends, so the joining code has to add it.
const char kDefaultPlainKeys[] =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";

// The fields own their text, unlike those of ReaderCase, because some rows are put together at run
// time from the default lists and would otherwise point at strings that are gone when the test
// runs.
struct AlgorithmCase {
  std::string why;
  std::string line;      // the configuration line
  std::string keyword;   // the list it sets, as ssh -G names it
  std::string expected;  // the list ssh uses, or "error" for kConfigurationError
  // Left null, the row is also put to ssh -G. The text given otherwise is the message of the
  // skipped test.
  const char* unlikeSsh = nullptr;
};

// Printing the reason alone keeps messages readable: the row of repeated names has a configuration
// line of more than 330,000 characters.
void PrintTo(const AlgorithmCase& row, std::ostream* out) { *out << row.why; }

std::vector<AlgorithmCase> AlgorithmCases() {
  // The full default list of host-key types, certificates first, as the + and ^ rows need it:
  // "+ssh-rsa" expects this list with ",ssh-rsa" behind it.
  const std::string keys = std::string(kDefaultKeyCertificates) + "," + kDefaultPlainKeys;
  std::string repeated = "Ciphers aes128-ctr";
  // With the name already there this makes 30,001 entries on one line, all alike, which both
  // readers must reduce to a single "aes128-ctr".
  for (int i = 0; i < 30000; ++i) repeated += ",aes128-ctr";
  // How the modifiers work, by the cipher rows: "+aes128-cbc,aes128-ctr,aes128-cbc" appends only
  // aes128-cbc, once, since aes128-ctr is in the default and the last name was just added.
  // "^aes256-ctr,aes128-cbc,aes256-ctr" puts aes256-ctr and aes128-cbc in front and then the
  // default without aes256-ctr. A - list takes patterns and may name unknown algorithms, whereas +
  // and ^ refuse them. An empty name ends a list, so ",,nosuch" is not looked at.
  return {
      {"- removes a name: no chacha20-poly1305", "Ciphers -chacha20-poly1305@openssh.com",
       "ciphers", "aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,aes256-gcm@openssh.com"},
      {"- removes by pattern", "MACs -*-etm@openssh.com", "macs",
       "umac-64@openssh.com,umac-128@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1"},
      {"- removes several names", "KexAlgorithms -curve25519-sha256,curve25519-sha256@libssh.org",
       "kexalgorithms",
       "sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com,ecdh-sha2-nistp256,"
       "ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,"
       "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
       "diffie-hellman-group14-sha256"},
      {"- removes the plain name only, not its certificate", "HostKeyAlgorithms -ssh-ed25519",
       "hostkeyalgorithms",
       std::string(kDefaultKeyCertificates) +
           ",ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
           "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,"
           "rsa-sha2-256"},
      {"a negated pattern in a - list keeps what it names",
       "MACs -hmac-sha1*,!hmac-sha1-etm@openssh.com", "macs",
       "umac-64-etm@openssh.com,umac-128-etm@openssh.com,hmac-sha2-256-etm@openssh.com,"
       "hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,umac-64@openssh.com,"
       "umac-128@openssh.com,hmac-sha2-256,hmac-sha2-512"},
      {"- of names ssh does not know changes nothing", "MACs -nosuch", "macs", kDefaultMacs},
      {"- that leaves nothing", "Ciphers -*", "ciphers", "error",
       "ssh takes the empty list and fails at the key exchange"},
      {"+ appends what is not there yet", "Ciphers +aes128-cbc,aes128-ctr,aes128-cbc", "ciphers",
       std::string(kDefaultCiphers) + ",aes128-cbc"},
      {"+ of a key type", "HostKeyAlgorithms +ssh-rsa", "hostkeyalgorithms", keys + ",ssh-rsa"},
      {"^ puts names first, once", "Ciphers ^aes256-ctr,aes128-cbc,aes256-ctr", "ciphers",
       "aes256-ctr,aes128-cbc,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,"
       "aes128-gcm@openssh.com,aes256-gcm@openssh.com"},
      {"^ with a key-type pattern, expanded in ssh's order", "HostKeyAlgorithms ^ssh-rsa*",
       "hostkeyalgorithms", "ssh-rsa,ssh-rsa-cert-v01@openssh.com," + keys},
      {"^ of the first name keeps the order", "KexAlgorithms ^sntrup761x25519-sha512",
       "kexalgorithms",
       "sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com,curve25519-sha256,"
       "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
       "diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
       "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256"},
      {"a plain list drops repeated names", "MACs hmac-sha1,hmac-sha2-256,hmac-sha1", "macs",
       "hmac-sha1,hmac-sha2-256"},
      {"30,000 repeated names make one", repeated, "ciphers", "aes128-ctr"},
      {"a plain key-type pattern and a name it already took",
       "HostKeyAlgorithms rsa-sha2-*,rsa-sha2-256", "hostkeyalgorithms",
       "rsa-sha2-256,rsa-sha2-256-cert-v01@openssh.com,rsa-sha2-512,"
       "rsa-sha2-512-cert-v01@openssh.com"},
      {"names after an empty one are not looked at", "Ciphers aes128-ctr,,nosuch", "ciphers",
       "aes128-ctr"},
      {"+ alone", "Ciphers +", "ciphers", "error"},
      {"^ alone", "MACs ^", "macs", "error"},
      {"+ with a name ssh does not know", "Ciphers +nosuch", "ciphers", "error"},
      {"a negated key type outside a - list", "HostKeyAlgorithms +!ssh-rsa*", "hostkeyalgorithms",
       "error"},
  };
}

// The list the reader gave for an ssh -G keyword; "" for none.
std::string ReaderList(const HostConfiguration& configuration, const std::string& keyword) {
  if (keyword == "ciphers") return configuration.ciphers;
  if (keyword == "macs") return configuration.macs;
  if (keyword == "kexalgorithms") return configuration.keyExchange;
  // Whatever keyword is not one of the three above is taken as the host-key list, so a row for a
  // further kind of list needs a branch of its own before this line.
  return configuration.hostKeyAlgorithms;
}

// Reads `config` as the user's ~/.ssh/config in `home` (mode 0644 whatever the umask), with an
// empty system file, for host "a" and user "alice".
ReturnCode ReadUserConfig(const testsupport::TempHome& home, const std::string& config,
                          HostConfiguration* configuration) {
  // The shared way into the reader for the suites below. It goes through real files, with a fixed
  // host and user, and differs from the Reader suite in that no port is given and nothing is there
  // to be included unless the caller wrote it.
  home.WriteFile(".ssh/config", config);
  chmod((home.sshDirectory() + "/config").c_str(), 0644);
  // An empty file is written instead of leaving the path out, so that the machine's own system
  // file plays no part in the result.
  home.WriteFile("system", "");
  ConfigurationRequest request;
  // Rows count on this name: a "Host b" block does not apply, and "ProxyJump a" names the host
  // itself.
  request.host = "a";
  request.user = "alice";
  request.sshDirectory = home.sshDirectory();
  request.systemFile = home.path() + "/system";
  // Ten seconds for the reading as a whole, which matters for configurations that run Match exec
  // commands, as some callers' do.
  return ReadHostConfiguration(request, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                               configuration);
}

// A stateless fixture that joins the two test bodies to the generated rows; each body creates its
// own home.
class AlgorithmLists : public ::testing::TestWithParam<AlgorithmCase> {};

TEST_P(AlgorithmLists, AreBuiltAsSshBuildsThem) {
  const AlgorithmCase& row = GetParam();
  testsupport::TempHome home;
  HostConfiguration configuration;
  // The line is put under Host *, so the setting arrives by way of a block that applies, and the
  // same text is given to ssh in the other test.
  ReturnCode code = ReadUserConfig(home, "Host *\n  " + row.line + "\n", &configuration);
  std::string got = "error";
  if (code == kOk) {
    // Only the list that the row names is compared. The others are empty here, as the
    // configuration has a single setting.
    got = ReaderList(configuration, row.keyword);
  } else {
    EXPECT_EQ(code, kConfigurationError);
  }
  EXPECT_EQ(got, row.expected);
  // The session orders a host-key list by known_hosts according to how it was built.
  if (code == kOk && row.keyword == "hostkeyalgorithms") {
    // The character after the first blank is the first one of the value: for "HostKeyAlgorithms
    // ^ssh-rsa*" it is '^', for "HostKeyAlgorithms rsa-sha2-*,rsa-sha2-256" it is 'r'. The rows
    // therefore write keyword and value with one blank between them.
    const char first = row.line[row.line.find(' ') + 1];
    const bool modifier = first == '+' || first == '-' || first == '^';
    // The modifier is expected to survive next to the finished list, because the list alone no
    // longer tells how it was made. A plain list must leave '\0'.
    EXPECT_EQ(configuration.hostKeyModifier, modifier ? first : '\0');
  }
}

TEST_P(AlgorithmLists, AgreeWithOpenSsh) {
  const AlgorithmCase& row = GetParam();
  if (row.unlikeSsh != nullptr) GTEST_SKIP() << row.unlikeSsh;
  testsupport::TempHome home;
  // The text given to ssh is built exactly as in the test above; a difference between the two
  // would make the comparison worthless.
  auto result = RunSshConfigDump(home, "Host *\n  " + row.line + "\n", "a", 0);
  if (!result.has_value()) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
  ASSERT_FALSE(result->timedOut);
  std::string got = "error";
  if (result->exitStatus == 0) {
    std::map<std::string, std::string> values = DumpedValues(result->out);
    // The count is asked first because the subscript would create an empty entry. If ssh succeeds
    // but does not print the keyword, the result stays "error" and the row fails unless that was
    // expected.
    if (values.count(row.keyword) != 0) got = values[row.keyword];
  }
  EXPECT_EQ(got, row.expected) << result->err;
}

// ValuesIn copies the rows out of the vector that AlgorithmCases() returns, so they outlive the
// call.
INSTANTIATE_TEST_SUITE_P(UserConfig, AlgorithmLists, ::testing::ValuesIn(AlgorithmCases()));

// The settings of the connect itself: which family, from where, for how long and how often.
struct NetworkCase {
  // Shown in place of the row's contents when a test fails; PrintTo below picks it out.
  const char* why;
  const char* config;
  // "family bindaddress bindinterface connecttimeout connectionattempts" as ssh -G prints them,
  // "-" for a bind setting not given; or "error".
  const char* expected;
};

// Times are given in seconds after conversion: 1m5s is 60 + 5 = 65. "ConnectTimeout none" does not
// count as a value, so a later 7 is still taken, and in the same way one from the second reading:
// none, then 4 under Match final, gives 4. ConnectionAttempts 0 is refused where it applies, in
// either reading, but passes in a block for another host. In the expected texts "-" keeps the
// columns in place where a bind setting is absent.
const NetworkCase NetworkCases[] = {
    {"nothing given: any family, no source, no timeout, one attempt", "", "any - - none 1"},
    {"AddressFamily inet", "AddressFamily inet\n", "inet - - none 1"},
    {"AddressFamily in capitals", "AddressFamily INET6\n", "inet6 - - none 1"},
    {"the first AddressFamily wins", "AddressFamily inet6\nAddressFamily inet\n",
     "inet6 - - none 1"},
    {"AddressFamily with a value ssh does not know", "AddressFamily ipx\n", "error"},
    {"BindAddress", "BindAddress 127.0.0.2\n", "any 127.0.0.2 - none 1"},
    {"BindAddress and BindInterface together", "BindAddress ::1\nBindInterface lo\n",
     "any ::1 lo none 1"},
    {"ConnectTimeout in seconds", "ConnectTimeout 3\n", "any - - 3 1"},
    {"ConnectTimeout with units", "ConnectTimeout 1m5s\n", "any - - 65 1"},
    {"ConnectTimeout none leaves room for a later value, as ssh reads none as unset",
     "ConnectTimeout none\nConnectTimeout 7\n", "any - - 7 1"},
    {"ConnectTimeout 0 is no timeout", "ConnectTimeout 0\n", "any - - none 1"},
    {"ConnectTimeout only where it applies", "Host b\n  ConnectTimeout 3\n", "any - - none 1"},
    {"ConnectionAttempts", "ConnectionAttempts 4\n", "any - - none 4"},
    {"ConnectionAttempts 0: ssh will not connect", "ConnectionAttempts 0\n", "error"},
    {"ConnectionAttempts 0 where it does not apply", "Host b\n  ConnectionAttempts 0\n",
     "any - - none 1"},
    {"ConnectionAttempts that is not a number", "ConnectionAttempts many\n", "error"},
    {"a ConnectTimeout of none leaves room for one in the second reading",
     "ConnectTimeout none\nMatch final\n  ConnectTimeout 4\n  AddressFamily inet\n",
     "inet - - 4 1"},
    {"ConnectionAttempts 0 where only the second reading applies it",
     "Match final\n  ConnectionAttempts 0\n", "error"},
};

void PrintTo(const NetworkCase& row, std::ostream* out) { *out << row.why; }

// The plain TEST of the same suite name further down does not use this fixture. The two do not
// clash, because the parameterized suite is registered with its prefix, as
// UserConfig/NetworkSettings.
class NetworkSettings : public ::testing::TestWithParam<NetworkCase> {};

std::string DescribeNetwork(const HostConfiguration& configuration) {
  // The text starts as "any" and is replaced for the two single families, so kAny, or any value
  // besides those two, is described as "any".
  const char* family = "any";
  if (configuration.addressFamily == HostConfiguration::AddressFamily::kInet) family = "inet";
  if (configuration.addressFamily == HostConfiguration::AddressFamily::kInet6) family = "inet6";
  // An empty bind setting means that none was given. The dash makes it visible and keeps the
  // number of columns at five.
  auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  // The columns follow the order stated at NetworkCase. An untouched configuration comes out as
  // "any - - none 1": a timeout of 0 seconds is held as the sign for no timeout, while the
  // attempts are printed as the number they are.
  return std::string(family) + " " + orDash(configuration.bindAddress) + " " +
         orDash(configuration.bindInterface) + " " +
         (configuration.connectTimeoutSeconds == 0
              ? std::string("none")
              : std::to_string(configuration.connectTimeoutSeconds)) +
         " " + std::to_string(configuration.connectionAttempts);
}

TEST_P(NetworkSettings, AreReadAsSshReadsThem) {
  const NetworkCase& row = GetParam();
  testsupport::TempHome home;
  HostConfiguration configuration;
  ReturnCode code = ReadUserConfig(home, row.config, &configuration);
  // Any code other than kOk is shown as "error", and the configuration is not described in that
  // case, so what a failed reading may have left in it plays no part.
  EXPECT_EQ(code == kOk ? DescribeNetwork(configuration) : "error", row.expected);
}

TEST_P(NetworkSettings, AgreeWithOpenSsh) {
  const NetworkCase& row = GetParam();
  testsupport::TempHome home;
  auto result = RunSshConfigDump(home, row.config, "a", 0);
  if (!result.has_value()) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
  ASSERT_FALSE(result->timedOut);
  std::string got = "error";
  if (result->exitStatus == 0) {
    std::map<std::string, std::string> values = DumpedValues(result->out);
    // insert leaves existing entries alone, so the dash stands in only where ssh printed no such
    // setting, and a real address is kept.
    values.insert({{"bindaddress", "-"}, {"bindinterface", "-"}});
    // ssh prints a timeout of 0 as given; it means no timeout, as none does.
    if (values["connecttimeout"] == "0") values["connecttimeout"] = "none";
    // The five values are put in the same order as in DescribeNetwork, whose text the row also has
    // to match.
    got = values["addressfamily"] + " " + values["bindaddress"] + " " + values["bindinterface"] +
          " " + values["connecttimeout"] + " " + values["connectionattempts"];
  }
  EXPECT_EQ(got, row.expected) << result->err;
}

INSTANTIATE_TEST_SUITE_P(UserConfig, NetworkSettings, ::testing::ValuesIn(NetworkCases));

// The family the host is looked up in: an address is looked up, as ssh looks it up, once the first
// reading has given it, so that a family of the final reading no longer counts for it.
TEST(NetworkSettings, AnAddressIsLookedUpInTheFamilyOfTheFirstReading) {
  const struct {
    const char* config;
    const char* host;
    HostConfiguration::AddressFamily expected;
    const char* why;
  } rows[] = {
      {"Match final\n  AddressFamily inet6\n", "127.0.0.1", HostConfiguration::AddressFamily::kAny,
       "an address given"},
      {"Host a\n  HostName ::1\nMatch final\n  AddressFamily inet\n", "a",
       HostConfiguration::AddressFamily::kAny, "an address as the HostName"},
      {"AddressFamily inet\nMatch final\n  AddressFamily inet6\n", "127.0.0.1",
       HostConfiguration::AddressFamily::kInet, "the first reading's family"},
      {"Match final\n  AddressFamily inet6\n", "a", HostConfiguration::AddressFamily::kInet6,
       "a name, looked up after the final reading"},
      {"Host a\n  HostName 127.0.0.1.example\nMatch final\n  AddressFamily inet6\n", "a",
       HostConfiguration::AddressFamily::kInet6, "a name that starts like an address"},
  };
  // Each row gets a new home and a new configuration, so no family can be carried over from the
  // row before.
  for (const auto& row : rows) {
    testsupport::TempHome home;
    home.WriteFile(".ssh/config", row.config);
    home.WriteFile("system", "");
    ConfigurationRequest request;
    request.host = row.host;
    request.user = "alice";
    request.sshDirectory = home.sshDirectory();
    request.systemFile = home.path() + "/system";
    HostConfiguration configuration;
    // The reading must succeed before the family means anything; a row that fails here ends the
    // test and names its reason.
    ASSERT_EQ(
        ReadHostConfiguration(request, Clock::now() + std::chrono::seconds(10), &configuration),
        kOk)
        << row.why;
    EXPECT_EQ(configuration.lookupFamily, row.expected) << row.why;
  }
}

// ProxyCommand and ProxyJump, for the name "a" and the user alice, as ssh -G prints them.
struct ProxyCase {
  // Shown by PrintTo as the name of the row in a failure message.
  const char* why;
  const char* config;
  // "proxycommand COMMAND", "proxyjump CHAIN", "-" for neither, or "error".
  const char* expected;
  // Why OpenSSH's ssh -G would not say the same, if it would not.
  const char* unlikeSsh = nullptr;
};

// The reader hands over the command with its escapes filled in, so the two texts differ even where
// both readers mean the same: for "ProxyCommand x %k" the reader gives "x a", while the dump still
// says "x %k".
const char kSshGPrintsEscapes[] = "ssh -G prints the command before its escapes are put in";
// For a chain such as "one",'two',three the reader gives one,two,three, whereas the dump repeats
// the quotes. Rows with this reason are therefore checked against the reader alone.
const char kSshGKeepsQuotes[] =
    "ssh -G prints the quotes, which the shell that runs its jump command takes off";

const ProxyCase ProxyCases[] = {
    {"ProxyCommand is the rest of the line, quotes and '#' included",
     "ProxyCommand nc  'a b' x # c\n", "proxycommand nc  'a b' x # c"},
    {"ProxyCommand after '='", "ProxyCommand = nc x 1\n", "proxycommand nc x 1"},
    {"the first ProxyCommand wins", "ProxyCommand nc x 1\nProxyCommand nc y 2\n",
     "proxycommand nc x 1"},
    {"ProxyCommand none in any case, first, wins", "ProxyCommand NONE\nProxyCommand nc x 1\n", "-"},
    {"ProxyCommand only where it applies", "Host b\n  ProxyCommand nc x 1\n", "-"},
    {"ProxyJump one hop", "ProxyJump bastion\n", "proxyjump bastion"},
    {"ProxyJump with user and port", "ProxyJump jo@bastion:2222\n", "proxyjump jo@bastion:2222"},
    {"ProxyJump with an IPv6 address in brackets", "ProxyJump [::1]:2222\n",
     "proxyjump [::1]:2222"},
    {"ProxyJump with an IPv4 address", "ProxyJump 10.0.0.1\n", "proxyjump [10.0.0.1]"},
    {"ProxyJump URI: parameters after the user are dropped",
     "ProxyJump ssh://jo;fp=x@bastion:2222\n", "proxyjump jo@bastion:2222"},
    {"ProxyJump URI with a URL-encoded user", "ProxyJump ssh://j%6f@bastion\n",
     "proxyjump jo@bastion"},
    {"ProxyJump chain", "ProxyJump a@one:1,two,three:3\n", "proxyjump a@one:1,two,three:3"},
    {"ProxyJump chain with a comment", "ProxyJump one,two # far\n", "proxyjump one,two"},
    {"a comment with a comma in it after a single hop", "ProxyJump one # x,y\n", "proxyjump one"},
    {"a comment with a comma in it after a chain", "ProxyJump one,two # x,y\n",
     "proxyjump one,two"},
    {"a comment right after the hop", "ProxyJump one,two#far\n", "proxyjump one,two"},
    {"an empty comment", "ProxyJump bastion #\n", "proxyjump bastion"},
    {"none with a comment is a hop named none, as ssh reads it",
     "ProxyJump none # x\nProxyCommand nc x 1\n", "proxyjump none"},
    {"a host in double quotes is the host, as the shell of ssh's jump command reads it",
     "ProxyJump \"bastion\"\n", "proxyjump bastion", kSshGKeepsQuotes},
    {"a host in single quotes", "ProxyJump 'bastion'\n", "proxyjump bastion", kSshGKeepsQuotes},
    {"hops in quotes before the last", "ProxyJump \"one\",'two',three # far\n",
     "proxyjump one,two,three", kSshGKeepsQuotes},
    {"a quoted hop with a port, which ssh cuts inside the quotes",
     "ProxyJump \"jo@bastion:2222\"\n", "error"},
    {"a quoted hop with a user, whose quotes the shell would take elsewhere",
     "ProxyJump \"jo@bastion\"\n", "error", "ssh -G prints it; its jump command fails"},
    {"quotes around the whole chain", "ProxyJump \"one,two\"\n", "error",
     "ssh -G prints it; its jump command fails"},
    {"a quote that the comment cuts in two", "ProxyJump one\"#\"x\n", "error",
     "ssh -G prints it; its jump command fails"},
    {"ProxyJump first wins over a later ProxyCommand", "ProxyJump bastion\nProxyCommand nc x 1\n",
     "proxyjump bastion"},
    {"ProxyCommand first wins over a later ProxyJump", "ProxyCommand nc x 1\nProxyJump bastion\n",
     "proxycommand nc x 1"},
    {"ProxyJump none, first, keeps a later ProxyJump out", "ProxyJump none\nProxyJump b\n", "-"},
    {"ProxyJump none, first, still lets a later ProxyCommand in",
     "ProxyJump none\nProxyCommand nc x 1\nProxyJump b\n", "proxycommand nc x 1"},
    {"ProxyJump with a path", "ProxyJump ssh://bastion/x\n", "error"},
    {"ProxyJump with an empty hop", "ProxyJump one,,two\n", "error"},
    {"ProxyJump with port 0", "ProxyJump bastion:0\n", "error"},
    {"ProxyJump with an empty user", "ProxyJump @bastion\n", "error"},
    {"ProxyJump URI whose host is no domain name", "ProxyJump ssh://[::1]\n", "error"},
    {"a bad hop is refused where it does not apply", "Host b\n  ProxyJump one,ssh://x/y\n",
     "error"},
    {"a jump host that is the host itself", "ProxyJump a\n", "error"},
    {"a jump host that is the host itself as another user", "ProxyJump bob@a\n", "proxyjump bob@a"},
    {"ProxyUseFdpass is not used for jump hosts", "ProxyUseFdpass yes\nProxyJump bastion\n",
     "proxyjump bastion"},
    {"ProxyUseFdpass that is no flag", "ProxyUseFdpass maybe\n", "error"},
    {"ProxyCommand - would make our output the connection", "ProxyCommand -\n", "error",
     "ssh uses its own input and output; karsode's output is its report"},
    {"ProxyCommand with ProxyUseFdpass", "ProxyUseFdpass yes\nProxyCommand nc x 1\n", "error",
     "karsode takes no descriptor passed back"},
    {"ProxyCommand escapes", "HostName Real.Example\nPort 2200\nProxyCommand nc %h %p %n %r %%\n",
     "proxycommand nc real.example 2200 a alice %", kSshGPrintsEscapes},
    {"ProxyCommand %k is the alias, in lower case", "HostKeyAlias Other\nProxyCommand x %k\n",
     "proxycommand x other", kSshGPrintsEscapes},
    {"ProxyCommand %k without an alias is the name given", "ProxyCommand x %k\n",
     "proxycommand x a", kSshGPrintsEscapes},
    {"ProxyCommand with an escape ssh does not offer", "ProxyCommand nc %u\n", "error",
     kSshGPrintsEscapes},
    {"a hop whose name would be more than a word in the shell", "ProxyJump x$y,bastion\n", "error",
     "ssh hands the hop to the shell as it stands"},
};

// Found by argument-dependent lookup like the others; it keeps the long configuration texts out of
// the test output.
void PrintTo(const ProxyCase& row, std::ostream* out) { *out << row.why; }

std::string DescribeProxy(const HostConfiguration& configuration) {
  // Hops are looked at first, so a configuration that held both would be described by its chain.
  // The rows where one setting shuts out the other show which of them was kept.
  if (!configuration.jumpHops.empty()) {
    return "proxyjump " + DescribeJumpChain(configuration.jumpHops, configuration.jumpExtra);
  }
  // An empty command means that nothing was set or that none was chosen; the two are not told
  // apart, and "-" matches a dump that has neither line.
  return configuration.proxyCommand.empty() ? "-" : "proxycommand " + configuration.proxyCommand;
}

class ProxySettings : public ::testing::TestWithParam<ProxyCase> {};

// The reader's half of the proxy rows: both the text of the proxy and, for a refusal, the kind of
// failure are checked.
TEST_P(ProxySettings, AreReadAsSshReadsThem) {
  const ProxyCase& row = GetParam();
  testsupport::TempHome home;
  HostConfiguration configuration;
  ReturnCode code = ReadUserConfig(home, row.config, &configuration);
  EXPECT_EQ(code == kOk ? DescribeProxy(configuration) : "error", row.expected);
  if (code != kOk) {
    // The "error" of a row stands for a fault in the configuration, so another failure code is
    // reported even though the texts agree.
    EXPECT_EQ(code, kConfigurationError);
  }
}

TEST_P(ProxySettings, AgreeWithOpenSsh) {
  const ProxyCase& row = GetParam();
  if (row.unlikeSsh != nullptr) GTEST_SKIP() << row.unlikeSsh;
  testsupport::TempHome home;
  auto result = RunSshConfigDump(home, row.config, "a", 0);
  if (!result.has_value()) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
  ASSERT_FALSE(result->timedOut);
  std::string got = "error";
  if (result->exitStatus == 0) {
    // ssh succeeded, so from here on the absence of both lines is an answer of its own, as after
    // "ProxyCommand none", and no longer an error.
    got = "-";
    std::istringstream lines(result->out);
    for (std::string line; std::getline(lines, line);) {
      // rfind with position 0 asks whether the line begins with the word. The whole line is kept,
      // keyword included, which is why the rows spell their expected texts with the lower-case
      // keyword in front.
      if (line.rfind("proxycommand ", 0) == 0 || line.rfind("proxyjump ", 0) == 0) got = line;
    }
  }
  EXPECT_EQ(got, row.expected) << result->err;
}

INSTANTIATE_TEST_SUITE_P(UserConfig, ProxySettings, ::testing::ValuesIn(ProxyCases));

// A name given to karsode stands in a proxy command as one word of its own text, quoted where the
// shell would read it otherwise (command_tokens_test.cpp runs such commands).
TEST(ProxySettings, TakeTheNameGivenAsOneWord) {
  testsupport::TempHome home;
  // One configuration serves all names below: %n is the name as it was given, so the row's host
  // goes straight into the command.
  home.WriteFile(".ssh/config", "ProxyCommand nc %n 22\n");
  chmod((home.sshDirectory() + "/config").c_str(), 0644);
  home.WriteFile("system", "");
  // Names made of plain characters, ::1 among them, are put in as they stand. Brackets, "$(...)"
  // and ';' mean something to the shell, so such a name is expected in single quotes. A leading
  // '-' cannot be cured by quotes, as the program would still read an option, so the name is
  // refused, which the empty text stands for.
  for (const auto& [name, expected] :
       std::vector<std::pair<std::string, std::string>>{{"web-1.example", "nc web-1.example 22"},
                                                        {"::1", "nc ::1 22"},
                                                        {"[::1]", "nc '[::1]' 22"},
                                                        {"a$(id)", "nc 'a$(id)' 22"},
                                                        {"a;b", "nc 'a;b' 22"},
                                                        {"-a", ""}}) {
    ConfigurationRequest request;
    request.host = name;
    request.user = "alice";
    request.sshDirectory = home.sshDirectory();
    request.systemFile = home.path() + "/system";
    HostConfiguration configuration;
    ReturnCode code = ReadHostConfiguration(
        request, std::chrono::steady_clock::now() + std::chrono::seconds(10), &configuration);
    // The configuration sets a ProxyCommand, so a successful reading gives a text that is not
    // empty, and "" matches a refusal alone.
    EXPECT_EQ(code == kOk ? configuration.proxyCommand : "", expected) << name;
  }
}

// What the jump ssh takes from a hop's lines that karsode ignores: whether an IdentityFile applies
// (then ssh adds no default keys), and the first line whose "~" ssh would take as the passwd
// entry's home rather than HOME.
TEST(ProxySettings, NoteTheLinesTheJumpSshExpandsAgainstItsOwnHome) {
  // The two results are independent. "IdentityFile /keys/k" followed by "~/.ssh/k" gives true and
  // the second line, since key files add up; for IdentityAgent only the first socket counts, so a
  // later "~/agent" is not noted. The line is given back under the keyword's present name, so
  // IdentityFile2 is reported as IdentityFile. A certificate with "~" is noted without making
  // identityFileApplies true.
  const struct {
    const char* config;
    bool identityFileApplies;
    const char* passwdHomeLine;
    const char* why;
  } rows[] = {
      {"", false, "", "nothing: ssh adds its default keys"},
      {"IdentityFile /keys/k\n", true, "", "a full path"},
      {"IdentityFile none\n", true, "", "none, which keeps the defaults out too"},
      {"Host b\n  IdentityFile ~/k\n", false, "", "a line that does not apply"},
      {"IdentityFile /keys/k\nIdentityFile ~/.ssh/k\n", true, "IdentityFile ~/.ssh/k",
       "a later key still counts: keys add up"},
      {"IdentityFile ~\n", true, "IdentityFile ~", "the home itself"},
      {"IdentityFile %d/k\n", true, "", "%d, the passwd entry's home for karsode too"},
      {"IdentityFile ~nobody/k\n", true, "", "another user's home, the same for ssh and karsode"},
      {"IdentityFile ${HOME}/k\n", true, "", "HOME itself, which the jump ssh shares"},
      {"IdentityFile2 ~/k\n", true, "IdentityFile ~/k", "the old name, which ssh still reads"},
      {"CertificateFile ~/c\n", false, "CertificateFile ~/c", "a certificate"},
      {"IdentityAgent ~/agent\n", false, "IdentityAgent ~/agent", "an agent socket"},
      {"IdentityAgent /run/agent\nIdentityAgent ~/agent\n", false, "",
       "only the first agent socket counts"},
      {"IdentityAgent SSH_AUTH_SOCK\n", false, "", "the environment's agent"},
      {"ForwardAgent yes\nForwardAgent ~/sock\n", false, "ForwardAgent ~/sock",
       "a flag does not take the place of a socket path"},
      {"ControlPath ~/cp\n", false, "", "the jump configuration sets ControlPath none first"},
  };
  for (const auto& row : rows) {
    testsupport::TempHome home;
    HostConfiguration configuration;
    // The lines are ones the reader otherwise passes over, so each configuration has to be
    // accepted before the notes about it can be compared.
    ASSERT_EQ(ReadUserConfig(home, row.config, &configuration), kOk) << row.why;
    EXPECT_EQ(configuration.identityFileApplies, row.identityFileApplies) << row.why;
    EXPECT_EQ(configuration.passwdHomeLine, row.passwdHomeLine) << row.why;
  }
}

// ServerAliveInterval and ServerAliveCountMax, as "interval countmax" the way ssh -G prints them.
const struct AliveCase {
  // Added to the failure message by the test's loop, since these rows are not test parameters.
  const char* why;
  const char* config;
  // The two numbers in seconds and tries, or "error". The defaults are "0 3", so a row that sets
  // one of them still shows the other's default.
  const char* expected;
} AliveCases[] = {
    {"nothing given", "", "0 3"},
    {"both given", "ServerAliveInterval 2\nServerAliveCountMax 2\n", "2 2"},
    {"an interval with units", "ServerAliveInterval 1m\n", "60 3"},
    {"an interval of none leaves room for a later one",
     "ServerAliveInterval none\nServerAliveInterval 5\n", "5 3"},
    {"a count of 0", "ServerAliveCountMax 0\n", "0 0"},
    {"the first count wins", "ServerAliveCountMax 1\nServerAliveCountMax 5\n", "0 1"},
    {"a count that is not a number", "ServerAliveCountMax lots\n", "error"},
};

// Both judges are asked in one loop. The reader's half comes first, so that it is checked even on
// a machine where ssh cannot be run as nobody.
TEST(ServerAlive, IsReadAndAgreesWithOpenSsh) {
  for (const AliveCase& row : AliveCases) {
    testsupport::TempHome home;
    HostConfiguration configuration;
    ReturnCode code = ReadUserConfig(home, row.config, &configuration);
    EXPECT_EQ(code == kOk ? std::to_string(configuration.serverAliveIntervalSeconds) + " " +
                                std::to_string(configuration.serverAliveCountMax)
                          : "error",
              row.expected)
        << row.why;
    auto dump = RunSshConfigDump(home, row.config, "a", 0);
    // Passing on instead of skipping keeps the remaining rows checked against the reader.
    // GTEST_SKIP would leave the test at the first row.
    if (!dump.has_value()) continue;
    std::map<std::string, std::string> values = DumpedValues(dump->out);
    // A non-zero status is taken as ssh's refusal and compared with the same expected text, so
    // "ServerAliveCountMax lots" has to fail in both.
    EXPECT_EQ(dump->exitStatus == 0
                  ? values["serveraliveinterval"] + " " + values["serveralivecountmax"]
                  : "error",
              row.expected)
        << row.why << ": ssh -G";
  }
}

// IPQoS as karsode reads it and as ssh -G prints it, each value compared as the traffic class it
// stands for.
TEST(IpQos, IsReadAsSshReadsIt) {
  // There is no expected column, as ssh's own dump is the measure. The list covers nothing set,
  // two values, one value for both kinds of traffic, a number beside none, capitals beside a
  // decimal number, and a block that does not apply before one that does.
  const char* const configs[] = {
      "",
      "IPQoS af21 cs1\n",
      "IPQoS cs3\n",
      "IPQoS 0x28 none\n",
      "IPQoS EF 12\n",
      "Host b\n  IPQoS ef\nHost *\n  IPQoS le\n",
  };
  for (const char* config : configs) {
    testsupport::TempHome home;
    HostConfiguration configuration;
    ASSERT_EQ(ReadUserConfig(home, config, &configuration), kOk) << config;
    auto dump = RunSshConfigDump(home, config, "a", 0);
    // Without ssh nothing is left to compare with, so the whole test is skipped here, unlike the
    // loop of ServerAlive.
    if (!dump.has_value()) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
    std::string interactive, bulk;
    // The dump gives both classes on one line, the interactive one first; extraction at blanks
    // splits them.
    std::istringstream(DumpedValues(dump->out)["ipqos"]) >> interactive >> bulk;
    // Classes can be written as names or as numbers, such as af21, 0x28 or 12, so the texts might
    // differ where the meaning is the same. QosValue turns ssh's word into the number that the
    // reader stores.
    EXPECT_EQ(QosValue(interactive), configuration.ipQosInteractive) << config << interactive;
    EXPECT_EQ(QosValue(bulk), configuration.ipQosBulk) << config << bulk;
  }
}

// The keyword table against ssh itself: every keyword ssh prints in its dump of a configuration is
// in the table, and ssh knows every keyword of the table. Each keyword is tried in a file of its
// own: ssh stops at the first line it refuses, so that in one file of them all every row after
// the first value ssh refuses would go unchecked.
TEST(KeywordTable, HoldsTheKeywordsSshKnows) {
  testsupport::TempHome home;
  // An empty configuration still makes ssh print the settings it has values for, which gives a
  // list of keywords from ssh itself instead of one kept by hand.
  auto dump = RunSshConfigDump(home, "", "a", 0);
  if (!dump.has_value()) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
  ASSERT_EQ(dump->exitStatus, 0) << dump->err;
  std::istringstream lines(dump->out);
  for (std::string line; std::getline(lines, line);) {
    // The keyword ends at the first blank; a line without one is taken whole. It is put in lower
    // case before it is looked up in the table.
    std::string keyword = AsciiLowered(line.substr(0, line.find(' ')));
    EXPECT_NE(FindKeyword(keyword), nullptr) << keyword << " is missing from the table";
  }
  std::vector<std::string> names;
  for (const KeywordEntry& entry : AllKeywords()) {
    // Both of these steer the reading instead of holding a value: an x after Include would be a
    // file to look for, and after Match a criterion. They cannot be tried with the same line as
    // the others.
    if (std::string(entry.name) != "include" && std::string(entry.name) != "match") {
      names.push_back(entry.name);
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // The line stands in a block that does not apply to the name a, so a setting is parsed without
    // taking effect. The value x is refused by some keywords and taken by others, and both
    // outcomes are compared below.
    home.WriteFile("k" + std::to_string(i), "Host b\n  " + names[i] + " x\n");
    // ssh runs as nobody and has to be able to read the file whatever the umask of the test run.
    chmod((home.path() + "/k" + std::to_string(i)).c_str(), 0644);
  }
  // The vector has its full size before the threads start, so each thread writes to an element of
  // its own and the vector never moves its storage under them.
  std::vector<testsupport::ProcessResult> dumps(names.size());
  // The shared counter deals out the work: next++ hands each index to exactly one thread, so no
  // dump is made twice or left out.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // Starting one process per keyword is slow one after another. Four at a time shorten the wait
  // without loading the machine with as many processes as there are keywords.
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      // The index is taken and tested in one step. A thread stops once it draws an index past the
      // end, and the counter may run past names.size() by one for each thread.
      for (size_t i; (i = next++) < names.size();) {
        dumps[i] = DumpAsNobody(home.path() + "/k" + std::to_string(i), "a");
      }
    });
  }
  // The results are read only after this point. Joining also keeps the captured local variables
  // alive for as long as a thread may use them.
  for (std::thread& worker : workers) worker.join();
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_FALSE(dumps[i].timedOut) << names[i];
    // This message is ssh's answer to a keyword it does not know. A keyword whose value x is
    // refused gives a different one, so the check passes for it and the next one compares the
    // verdicts.
    EXPECT_EQ(dumps[i].err.find("Bad configuration option"), std::string::npos)
        << names[i] << ": " << dumps[i].err;
    testsupport::TempHome own;
    HostConfiguration configuration;
    const bool read = ReadUserConfig(own, "Host b\n  " + names[i] + " x\n", &configuration) == kOk;
    // With the same line, both must accept or both must refuse. This compares how strict the two
    // are about the value, beyond knowing the keyword.
    EXPECT_EQ(read, dumps[i].exitStatus == 0) << names[i] << ": " << dumps[i].err;
  }
}

// %r in a Match exec command is the user name karsode was given, which the configuration's
// author does not control: it reaches the command as text, never as more.
TEST(MatchExec, TakesTheUserNameOnlyAsTextForPercentR) {
  testsupport::TempHome home;
  // A file that some of the names would create if the shell took them as commands. Its existence
  // is the sign that text turned into code.
  const std::string ran = home.path() + "/ran";
  // The test's outcome shows in the port: 2 if the name reached the command as the plain word
  // alice, 22 if it was anything else.
  home.WriteFile(".ssh/config", "Match exec \"test %r = alice\"\n  Port 2\n");
  home.WriteFile("system", "");
  // Two kinds of outcome are expected. Names with shell characters are taken and must stay text,
  // so the comparison with alice fails and the port is 22: "x; touch ...; false" is one odd word,
  // not three commands. A leading '-' and a control character are refused outright. The '-' in "a
  // -x" is accepted, as it does not begin the name, and the backslash in "alice\" must not swallow
  // what follows it.
  const struct {
    std::string user;
    const char* expected;
    const char* why;
  } rows[] = {
      {"alice", "a:2", "a plain name is put in"},
      {"al ice", "a:22", "a blank is still text (the test just fails)"},
      {"x; touch " + ran + "; false", "a:22", "a ';' is text"},
      {"$(touch " + ran + ")", "a:22", "a command substitution is text"},
      {"`touch " + ran + "`", "a:22", "backquotes are text"},
      {"a|touch " + ran, "a:22", "a pipe is text"},
      {"-alice", "error", "a leading '-' would read as an option"},
      {"a -x", "a:22", "a '-' after a blank is text"},
      {"alice\\", "a:22", "a backslash at the end is text"},
      {"a\nb", "error", "a control character"},
  };
  for (const auto& row : rows) {
    ConfigurationRequest request;
    request.host = "a";
    request.user = row.user;
    request.sshDirectory = home.sshDirectory();
    request.systemFile = home.path() + "/system";
    HostConfiguration configuration;
    ReturnCode code = ReadHostConfiguration(
        request, std::chrono::steady_clock::now() + std::chrono::seconds(10), &configuration);
    std::string got =
        code == kOk ? configuration.host + ":" + std::to_string(configuration.port) : "error";
    EXPECT_EQ(got, row.expected) << row.why;
    // Checked after each row in the same home, so a mark that appeared would stay for the later
    // rows. The first row reported is the one that made it.
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << row.why << ": the user name ran as a command";
  }
}

// A Match exec command gets /dev/null for its three standard descriptors and nothing else that
// the process holds, such as a copy of its caller's error output left open above them.
TEST(MatchExec, InheritsNoOtherDescriptor) {
  testsupport::TempHome home;
  const std::string leaked = home.path() + "/leaked";
  // The descriptor is opened without O_CLOEXEC on purpose: a plain fork and exec would pass it on,
  // so the reader has to close it for the command itself.
  int fd = open(leaked.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Not close-on-exec, as a caller's descriptor would be.
  const std::string n = std::to_string(fd);
  // The command first tries to write to the number of the open descriptor; when that is closed the
  // redirection fails and "|| true" lets the line go on. It then writes to its standard error
  // output, which must exist for the command to end well.
  home.WriteFile(".ssh/config",
                 "Match exec \"echo x >&" + n + " || true; echo y >&2\"\n  Port 2\n");
  home.WriteFile("system", "");
  ConfigurationRequest request;
  request.host = "a";
  request.user = "alice";
  request.sshDirectory = home.sshDirectory();
  request.systemFile = home.path() + "/system";
  HostConfiguration configuration;
  ReturnCode code = ReadHostConfiguration(
      request, std::chrono::steady_clock::now() + std::chrono::seconds(10), &configuration);
  // Closed before the file is read back, which changes nothing in what was written, since the
  // write calls go straight to the file.
  close(fd);
  EXPECT_EQ(code, kOk);
  // The file was created empty, so a single byte in it can only have come through the inherited
  // descriptor.
  EXPECT_EQ(testsupport::ReadFile(leaked), "") << "the command wrote to descriptor " << n;
}

// ---- The reader over files held in memory, with commands that a table decides ----

// Answers every Match exec command with one outcome, and keeps the commands it was given.
class ScriptedCommands final : public MatchCommandRunner {
 public:
  // The outcome is fixed for the life of the object, so with kExitedZero every Match exec in the
  // configuration holds and with kExitedNonZero none does.
  explicit ScriptedCommands(CommandOutcome outcome) : outcome_(outcome) {}
  // The deadline is ignored since nothing is run. A timeout is played by handing back kTimedOut,
  // not by waiting. The command is noted before the answer is given, so it is on record for the
  // failing outcomes too.
  CommandOutcome Run(const std::string& command, const Deadline& /*deadline*/) override {
    commands.push_back(command);
    return outcome_;
  }
  // Public, so that tests can compare what would have been run, in order and with the escapes
  // already put in.
  std::vector<std::string> commands;

 private:
  CommandOutcome outcome_;
};

// This has to be the "config" file inside the sshDirectory that ReadFromMemory puts in its
// request; files added under another path would not be found as the user's file.
const char kUserFile[] = "/home/alice/.ssh/config";
// Used both as the path in the request and as the key of the file in memory. Relative Include
// lines of this file are looked up beside it, in /etc/ssh.
const char kSystemFile[] = "/etc/ssh/ssh_config";

// The code and the configuration are kept together because the configuration has a meaning only
// where the code is kOk.
struct MemoryRead {
  ReturnCode code;
  HostConfiguration configuration;
};

// alice's private group (1000), and users (100), the primary group of alice and bob.
class AliceAccounts final : public AccountDirectory {
 public:
  // Group 1000 has alice as its one member, so a file its group may write is still hers alone.
  // Group 100 also holds user 1001, so the same mode 0664 is refused there. Any other number gives
  // no group at all.
  std::optional<GroupMembers> Group(unsigned long gid) override {
    if (gid == 1000) return GroupMembers{{1000}, {}};
    if (gid == 100) return GroupMembers{{1000, 1001}, {}};
    return std::nullopt;
  }
  // Only alice's number has a name; user 1001, who owns files in some rows, is unknown to this
  // directory.
  std::optional<std::string> UserName(unsigned long uid) override {
    if (uid == 1000) return "alice";
    return std::nullopt;
  }
};

MemoryRead ReadFromMemory(MemoryFiles& files, MatchCommandRunner& commands,
                          const std::string& host = "a", const Deadline& deadline = Deadline(30)) {
  ConfigurationRequest request;
  request.host = host;
  request.user = "alice";
  request.sshDirectory = "/home/alice/.ssh";
  request.systemFile = kSystemFile;
  ConfigurationSources sources;
  sources.files = &files;
  sources.commands = &commands;
  // The user on this machine, as opposed to request.user, who signs on at the host. Both are
  // called alice here; %u, %i and %d come from this one and %r from the request.
  sources.localUser = {1000, "alice", "/home/alice"};
  // A name with a domain, so that %l and %L can be told apart: build-7.example.org for the first
  // and build-7 for the second.
  sources.localHostName = "build-7.example.org";
  // A local object is enough, since the pointer in sources is used during the call below, which
  // ends before this function does.
  AliceAccounts accounts;
  sources.accounts = &accounts;
  MemoryRead read;
  // Reading from given sources answers with a fault, not a return code. The mapping turns it into
  // the code that a caller of the file-based reader sees, so the tests can check the numbers.
  read.code =
      MapConfigurationFault(ReadHostConfiguration(request, deadline, sources, &read.configuration));
  return read;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  // The separator goes in front of each text but the first, so there is no blank at either end and
  // an empty list gives an empty string.
  for (const std::string& text : texts) joined += (joined.empty() ? "" : " ") + text;
  return joined;
}

// Both the result and the sequence of paths are checked. The sequence shows what the result alone
// cannot: that Match final goes through the user's file, its includes and the system file once
// more, in the same order, and that a reading which meets an unusable file opens nothing after it.
TEST(ReaderFiles, AreReadInTheOrderSshReadsThem) {
  const struct {
    const char* why;
    // Path and text of each file in memory. The order in which they are added does not matter:
    // b.conf is added before a.conf, yet a.conf is read first and its Port 1 wins.
    std::vector<std::pair<std::string, std::string>> files;
    // Paths that exist but cannot be used, which is an error, in contrast to a path that was not
    // added, which is passed over.
    std::vector<std::string> unusable;
    // "host:port" or "error <code>", then the paths read, in order.
    const char* expected;
    // Paths are listed even where no file was added for them: a row with just a user file still
    // ends with the system file's path. The file that includes itself is read 17 times, once as
    // itself and 16 times as an include, before it is refused.
    const char* reads;
  } rows[] = {
      {"the user's file, then the system file; the first value wins",
       {{kUserFile, "Port 2\n"}, {kSystemFile, "Port 3\nHostName s\n"}},
       {},
       "s:2",
       "/home/alice/.ssh/config /etc/ssh/ssh_config"},
      {"an Include pattern's files in sorted order, each read once",
       {{kUserFile, "Include conf.d/*.conf\n"},
        {"/home/alice/.ssh/conf.d/b.conf", "Port 2\n"},
        {"/home/alice/.ssh/conf.d/a.conf", "Port 1\n"},
        {"/home/alice/.ssh/conf.d/notes", "Port 3\n"}},
       {},
       "a:1",
       "/home/alice/.ssh/config /home/alice/.ssh/conf.d/a.conf /home/alice/.ssh/conf.d/b.conf "
       "/etc/ssh/ssh_config"},
      {"a '*' of Include passes over hidden files, as glob does",
       {{kUserFile, "Include conf.d/*\n"}, {"/home/alice/.ssh/conf.d/.hidden", "Port 2\n"}},
       {},
       "a:22",
       "/home/alice/.ssh/config /etc/ssh/ssh_config"},
      {"a relative Include of the system file is found in /etc/ssh",
       {{kSystemFile, "Include ssh_config.d/*.conf\n"},
        {"/etc/ssh/ssh_config.d/x.conf", "Port 4\n"}},
       {},
       "a:4",
       "/home/alice/.ssh/config /etc/ssh/ssh_config /etc/ssh/ssh_config.d/x.conf"},
      {"~/ in an Include of the user's file is the home above the SSH directory",
       {{kUserFile, "Include ~/extra\n"}, {"/home/alice/extra", "Port 5\n"}},
       {},
       "a:5",
       "/home/alice/.ssh/config /home/alice/extra /etc/ssh/ssh_config"},
      {"a user file that cannot be used stops the reading there",
       {{kSystemFile, "Port 3\n"}},
       {kUserFile},
       "error 4001",
       "/home/alice/.ssh/config"},
      {"an included file that cannot be used, even under a block that does not apply",
       {{kUserFile, "Host b\n  Include other\n"}, {kSystemFile, "Port 3\n"}},
       {"/home/alice/.ssh/other"},
       "error 4001",
       "/home/alice/.ssh/config /home/alice/.ssh/other"},
      {"Match final reads every file again, the included ones too, and the first value still wins",
       {{kUserFile, "Include inc\nMatch final\n  Port 4\n"},
        {"/home/alice/.ssh/inc", "Match !final\n  HostName first\n"},
        {kSystemFile, "Port 3\n"}},
       {},
       "first:3",
       "/home/alice/.ssh/config /home/alice/.ssh/inc /etc/ssh/ssh_config /home/alice/.ssh/config "
       "/home/alice/.ssh/inc /etc/ssh/ssh_config"},
      {"Match final in the system file asks for the second reading too",
       {{kUserFile, "Host q\n  Port 5\n"}, {kSystemFile, "HostName q\nMatch final\n"}},
       {},
       "q:5",
       "/home/alice/.ssh/config /etc/ssh/ssh_config /home/alice/.ssh/config /etc/ssh/ssh_config"},
      {"Match final in a file included where nothing applies",
       {{kUserFile, "Host other\n  Include inc\nHost a\n  HostName q\nHost q\n  Port 5\n"},
        {"/home/alice/.ssh/inc", "Match final\n"}},
       {},
       "q:5",
       "/home/alice/.ssh/config /home/alice/.ssh/inc /etc/ssh/ssh_config /home/alice/.ssh/config "
       "/home/alice/.ssh/inc /etc/ssh/ssh_config"},
      {"a file that includes itself ends as an error",
       {{kUserFile, "Include config\n"}},
       {},
       "error 4001",
       "/home/alice/.ssh/config /home/alice/.ssh/config /home/alice/.ssh/config "
       "/home/alice/.ssh/config /home/alice/.ssh/config /home/alice/.ssh/config "
       "/home/alice/.ssh/config /home/alice/.ssh/config /home/alice/.ssh/config "
       "/home/alice/.ssh/config /home/alice/.ssh/config /home/alice/.ssh/config "
       "/home/alice/.ssh/config /home/alice/.ssh/config /home/alice/.ssh/config "
       "/home/alice/.ssh/config /home/alice/.ssh/config"},
  };
  for (const auto& row : rows) {
    MemoryFiles files;
    for (const auto& file : row.files) files.Add(file.first, file.second);
    for (const std::string& path : row.unusable) files.AddUnusable(path);
    // The rows hold no Match exec, so the outcome given here has no influence.
    ScriptedCommands commands(CommandOutcome::kExitedZero);
    MemoryRead read = ReadFromMemory(files, commands);
    std::string got = read.code == kOk
                          ? read.configuration.host + ":" + std::to_string(read.configuration.port)
                          : "error " + std::to_string(read.code);
    EXPECT_EQ(got, row.expected) << row.why;
    // The reads are compared after failures too, which shows how far the reader came: an unusable
    // user file must leave one path and no attempt at the system file.
    EXPECT_EQ(Joined(files.reads()), row.reads) << row.why;
  }
}

// A NUL byte ends its line for ssh, which reads lines as C strings: what follows it is not seen.
TEST(ReaderFiles, ANulByteEndsItsLine) {
  MemoryFiles files;
  // The length is given because the text holds NUL bytes, at which a plain C string would end.
  // Counted: 10 characters and the NUL, " junk" and a line end make 17; "Port 2", NUL and line end
  // make 25. The number has to follow any change of the text.
  files.Add(kUserFile, std::string("HostName x\0 junk\nPort 2\0\n", 25));
  ScriptedCommands commands(CommandOutcome::kExitedZero);
  MemoryRead read = ReadFromMemory(files, commands);
  ASSERT_EQ(read.code, kOk);
  // The host x shows that " junk" was cut off and not refused as a second argument. The port 2
  // shows that the reading goes on with the next line and does not end at the NUL.
  EXPECT_EQ(read.configuration.host + ":" + std::to_string(read.configuration.port), "x:2");
}

// A file that someone else could have written is refused before a line of it counts, as ssh
// refuses it ("Bad owner or permissions"): the user's file and every included file, not the
// system file.
TEST(ReaderFiles, WritableBySomeoneElseIsRefusedBeforeAnyCommandRuns) {
  // Each Match exec command is named after its file, so this text is the order in which the files
  // are worked through: an Include stands first in its file, so the included file's command
  // precedes the including one's.
  const char* const all = "included-file|user-file|system-include|system-file";
  const struct {
    const char* path;  // the file with the owner below; the rest are root's, mode 0644
    // Owner, mode and, where a row gives it, the group. Mode 0664 is judged by that group: 1000 is
    // accepted, 100 is not, while 0666 is refused whatever the group.
    LocalFileOwner owner;
    const char* expected;
    // Empty where the refusal must come before anything ran. For the bad file under
    // /etc/ssh/ssh_config.d the user's two commands have already run by the time that file is
    // opened.
    const char* commands;  // the Match exec commands that ran, each named for its file
    const char* why;
  } rows[] = {
      {kUserFile, {1000, 0600}, "m:22", all, "our own, writable by us alone"},
      {kUserFile, {0, 0644}, "m:22", all, "root's"},
      {kUserFile, {1000, 0604}, "m:22", all, "readable by others"},
      {kUserFile, {1000, 0666}, "error 4001", "", "writable by anyone"},
      {kUserFile, {1000, 0620}, "error 4001", "", "writable by the group"},
      {kUserFile,
       {1000, 0664, 1000},
       "m:22",
       all,
       "writable by our private group, as under a umask of 002"},
      {"/home/alice/.ssh/included",
       {1000, 0664, 1000},
       "m:22",
       all,
       "an included file writable by our private group"},
      {"/home/alice/.ssh/included",
       {1000, 0664, 100},
       "error 4001",
       "",
       "an included file writable by a group that others are in"},
      {kUserFile, {1000, 0666, 1000}, "error 4001", "", "writable by anyone, whatever the group"},
      {kUserFile, {1001, 0600}, "error 4001", "", "another user's"},
      {"/home/alice/.ssh/included",
       {1001, 0644},
       "error 4001",
       "",
       "an included file, another user's"},
      {"/etc/ssh/ssh_config.d/a.conf",
       {0, 0666},
       "error 4001",
       "included-file|user-file",
       "a file the system file includes, writable by anyone"},
      {kSystemFile, {1001, 0666}, "m:22", all, "the system file itself is not checked"},
  };
  for (const auto& row : rows) {
    MemoryFiles files;
    // The Include and the Match exec come before HostName, so the host m appears in a result only
    // if the whole of this file was accepted and its command succeeded.
    files.Add(kUserFile, "Include included\nMatch exec user-file\n  HostName m\n");
    files.Add("/home/alice/.ssh/included", "Match exec included-file\n");
    files.Add(kSystemFile, "Include ssh_config.d/*.conf\nMatch exec system-file\n");
    files.Add("/etc/ssh/ssh_config.d/a.conf", "Match exec system-include\n");
    std::string text;
    LocalFileOwner ignored;
    // The text that was just added for the path is fetched again, so that the file can be replaced
    // with the same contents under another owner. The owner read along with it is not needed.
    ASSERT_EQ(files.Read(row.path, &text, &ignored), LocalFileState::kRead);
    // The same path is added once more with the owner of the row; the other three files keep the
    // default one.
    files.Add(row.path, text, row.owner);
    ScriptedCommands commands(CommandOutcome::kExitedZero);
    MemoryRead read = ReadFromMemory(files, commands);
    std::string got = read.code == kOk
                          ? read.configuration.host + ":" + std::to_string(read.configuration.port)
                          : "error " + std::to_string(read.code);
    EXPECT_EQ(got, row.expected) << row.why;
    std::string ran;
    for (const std::string& command : commands.commands) ran += (ran.empty() ? "" : "|") + command;
    // This is the point of the test: a refusal after the commands of the file had run would give
    // the same code but a different list here.
    EXPECT_EQ(ran, row.commands) << row.why;
  }
}

TEST(ReaderFiles, NoneIsReadOnceTheDeadlineHasPassed) {
  MemoryFiles files;
  files.Add(kUserFile, "Port 2\n");
  ScriptedCommands commands(CommandOutcome::kExitedZero);
  // The deadline is the present moment, so it has passed by the time the reader looks at it,
  // without any waiting in the test.
  MemoryRead read = ReadFromMemory(files, commands, "a", Deadline(Clock::now()));
  EXPECT_EQ(read.code, kConfigurationError);
  // No path may have been touched, which shows that the deadline is looked at before the first
  // file and not only around commands.
  EXPECT_TRUE(files.reads().empty());
}

// Each way a Match exec command can end, as the run reports it.
TEST(ReaderMatchExec, EachOutcomeOfACommandGivesItsCode) {
  // HostName m stands inside the block, so the host tells whether it applied: m for status 0, a
  // for another status. The remaining outcomes stop the reading. A signal and a timeout share one
  // code, while a lack of resources and a failed system call each have their own, so that a caller
  // can tell the machine's trouble from the configuration's.
  const struct {
    CommandOutcome outcome;
    const char* expected;
    const char* why;
  } rows[] = {
      {CommandOutcome::kExitedZero, "m:22", "status 0: the block applies"},
      {CommandOutcome::kExitedNonZero, "a:22", "another status: the block does not apply"},
      {CommandOutcome::kEndedBySignal, "error 4001", "ended by a signal: ssh gives up too"},
      {CommandOutcome::kTimedOut, "error 4001", "still running at the deadline"},
      {CommandOutcome::kNoResources, "error 8", "no memory or no process for it"},
      {CommandOutcome::kSystemFailure, "error 4016", "a system call failed otherwise"},
  };
  for (const auto& row : rows) {
    MemoryFiles files;
    files.Add(kUserFile, "Match exec true\n  HostName m\n");
    ScriptedCommands commands(row.outcome);
    MemoryRead read = ReadFromMemory(files, commands);
    std::string got = read.code == kOk
                          ? read.configuration.host + ":" + std::to_string(read.configuration.port)
                          : "error " + std::to_string(read.code);
    EXPECT_EQ(got, row.expected) << row.why;
  }
}

TEST(ReaderMatchExec, CommandsGetTheEscapesOfThisRunAndRunOnlyWhereTheyCanDecide) {
  // The commands are compared as text after expansion. Without an alias %k is the host found,
  // h.example; with HostKeyAlias KA it is KA, as written. %h follows the reading: H.Example in the
  // first and h.example in the second. In "Match final exec two" followed by "Match !final exec
  // one" the first reading stops at final and runs one, and the second runs two and stops at
  // !final, so the order is one, two.
  const struct {
    const char* config;
    const char* commands;  // the commands run, separated by '|'
    const char* why;
  } rows[] = {
      {"Host a\n  HostName h.example\n  Port 2222\n"
       "Match exec \"%h %n %p %r %u %i %l %L %d %k %%\"\n",
       "h.example a 2222 alice alice 1000 build-7.example.org build-7 /home/alice h.example %",
       "every escape"},
      {"Host a\n  HostName h.example\n  Port 2222\nMatch exec %C\n",
       "28c660b670f62e51bb3a77e1033f7e5c21399bc8",
       "%C, the SHA-1 of the local host, the host, the port and the user"},
      {"Match originalhost other exec one\nMatch exec two\n", "two",
       "not once an earlier criterion has failed"},
      {"Host other\n  Include more\nMatch exec two\n", "never|two",
       "in an included file under a block that does not apply too, as ssh runs them"},
      {"Match exec one exec two\n", "one|two", "each criterion in its order"},
      {"Match exec one\nMatch final\n", "one|one", "again in the second reading"},
      {"Match final exec two\nMatch !final exec one\n", "one|two",
       "after final in the second reading only, after !final in the first only"},
      {"Host a\n  HostName H.Example\n  Port 2222\n  HostKeyAlias KA\n"
       "Match exec \"%h %n %k %p\"\nMatch final\n",
       "H.Example a KA 2222|h.example a KA 2222",
       "the host in lower case in the second reading, the alias as given"},
  };
  for (const auto& row : rows) {
    MemoryFiles files;
    files.Add(kUserFile, row.config);
    // Reached by one row only, through an Include under a Host block that does not apply. Its
    // command is nevertheless expected to run.
    files.Add("/home/alice/.ssh/more", "Match exec never\n");
    ScriptedCommands commands(CommandOutcome::kExitedZero);
    MemoryRead read = ReadFromMemory(files, commands);
    // With status 0 for every command each row must be readable; the commands of a reading that
    // was given up would say little.
    EXPECT_EQ(read.code, kOk) << row.why;
    std::string got;
    // The commands are joined with '|' because they hold blanks themselves.
    for (const std::string& command : commands.commands) got += (got.empty() ? "" : "|") + command;
    EXPECT_EQ(got, row.commands) << row.why;
  }
}

// ---- Match exec commands through the shell ----

TEST(ShellCommands, EndAsTheirStatusSays) {
  // The shell itself exits with a non-zero status when it cannot find a command, so an unknown
  // name counts as a condition that does not hold, not as a failure to run anything.
  const struct {
    const char* command;
    CommandOutcome expected;
  } rows[] = {
      {"exit 0", CommandOutcome::kExitedZero},
      {"exit 3", CommandOutcome::kExitedNonZero},
      {"kill -KILL $$", CommandOutcome::kEndedBySignal},
      {"no-such-command-here", CommandOutcome::kExitedNonZero},
  };
  for (const auto& row : rows) {
    ShellCommandRunner shell;
    // The deadline of 30 seconds is far beyond what these commands need, so none of them should
    // end by it.
    EXPECT_EQ(shell.Run(row.command, Deadline(30)), row.expected) << row.command;
  }
}

// A command that outlasts the deadline is killed, with the children in its session, and reaped:
// nothing of it is left once Run has answered.
TEST(ShellCommands, StillRunningAtTheDeadlineAreKilledWithTheirChildren) {
  testsupport::TempHome home;
  const std::string pids = home.path() + "/pids";
  ShellCommandRunner shell;
  // The shell writes its own process id and that of the sleep it put in the background, then
  // waits. Without the wait it would end at once with status 0 and leave the sleep behind, and
  // there would be nothing to time out.
  const std::string command = "sleep 1000 & echo $$ $! > " + pids + "; wait";
  // The row says something only once the command has written its process ids; a machine too
  // loaded to start a shell within the second skips it.
  EXPECT_EQ(shell.Run(command, Deadline(1)), CommandOutcome::kTimedOut);
  std::istringstream written(testsupport::ReadFile(pids));
  long shellPid = 0, childPid = 0;
  // An empty or half-written file means the shell was killed before it got that far, so there are
  // no process ids to check.
  if (!(written >> shellPid >> childPid)) GTEST_SKIP() << "the shell did not start within 1 s";
  // Signal 0 sends nothing and only asks whether the process exists. A dead process that nobody
  // has reaped still counts as existing, so this also shows that Run waited for the shell.
  EXPECT_NE(kill(static_cast<pid_t>(shellPid), 0), 0) << "the shell is still there";
  // The child was sent SIGKILL but is not ours to reap: it is gone once its pidfd turns readable
  // (it ended, zombie or not) or cannot be had (reaped already). A kill takes a moment to land, so
  // the wait is for that event, bounded.
  int watch = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(childPid), 0));
  // ESRCH says that the process is gone already. Any other failure to get a descriptor leaves
  // ended false, and the test then fails instead of assuming the best.
  bool ended = watch < 0 && errno == ESRCH;
  if (watch >= 0) {
    // A pidfd turns readable when its process ends. The wait is at most 10,000 ms, and poll
    // returns 1 for the one descriptor if that happened in time.
    pollfd ready = {watch, POLLIN, 0};
    ended = poll(&ready, 1, 10000) == 1;
    close(watch);
  }
  EXPECT_TRUE(ended) << "the command's child still runs: "
                     << testsupport::ReadFile("/proc/" + std::to_string(childPid) + "/stat");
}

// The escapes of a Match exec command against ssh's own expansion of them: ssh runs the command
// with its error output on its own, where the test reads it back.
TEST(ReaderMatchExec, EscapesExpandAsSshExpandsThem) {
  passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  // One string for both readers, so each is asked for the same escapes in the same order. The
  // expansions hold blanks between the values but none of the '<' and '>' marks.
  const std::string escapes = "%C %k %h %n %p %r %u %i %l %L %d %%";
  const struct {
    const char* settings;  // the lines before the Match exec
    const char* after;     // the lines after it
    const char* why;
  } rows[] = {
      {"Host a1\n  HostName 127.0.0.9\n  Port 2299\n", "", "one reading"},
      {"Host a1\n  HostName Web.Example\n  HostKeyAlias Other\nMatch final\n  Port 2301\n",
       "Match all\n", "a second reading, with the host in lower case and the port it found"},
  };
  for (const auto& row : rows) {
    // The marks '<' and '>' let the test pick each expansion out of ssh's error output. The final
    // false makes the block fail, as the scripted outcome kExitedNonZero does for the reader, so
    // both go on with the same lines.
    const std::string config = std::string(row.settings) + "Match exec \"echo '<' " + escapes +
                               " '>' >&2; false\"\n" + row.after;
    testsupport::TempHome home;
    auto dump = RunSshConfigDump(home, config, "a1", 0);
    if (!dump.has_value()) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
    ASSERT_EQ(dump->exitStatus, 0) << dump->err;
    // Each command's expansion, in the order ssh ran them.
    std::vector<std::string> sshExpansions;
    // One pass finds one command. With Match final there are two, one for each reading, and they
    // are collected in the order in which ssh ran them.
    for (size_t open = dump->err.find("< "); open != std::string::npos;
         open = dump->err.find("< ", open + 1)) {
      size_t close = dump->err.find(" >", open);
      ASSERT_NE(close, std::string::npos) << dump->err;
      // The start is moved by 2, past "< ", and the length is reduced by the same 2, so the text
      // between the marks comes out without the blanks next to them.
      sshExpansions.push_back(dump->err.substr(open + 2, close - open - 2));
    }

    MemoryFiles files;
    ScriptedCommands commands(CommandOutcome::kExitedNonZero);
    ConfigurationRequest request;
    request.host = "a1";
    request.user = "alice";
    request.sshDirectory = "/home/alice/.ssh";
    request.systemFile = kSystemFile;
    // The command is the bare list of escapes: the scripted runner keeps the expanded text, so no
    // echo and no marks are needed. The settings around it are the same as for ssh.
    files.Add(kUserFile,
              std::string(row.settings) + "Match exec \"" + escapes + "\"\n" + row.after);
    ConfigurationSources sources;
    sources.files = &files;
    sources.commands = &commands;
    // ssh runs as nobody, so the reader is given nobody's number, name and home; %u, %i and %d
    // could not agree otherwise.
    sources.localUser = {static_cast<unsigned long>(nobody->pw_uid), "nobody", nobody->pw_dir};
    char name[256] = {0};
    // The buffer is all zeros and its last byte is left out of the size, so the name is terminated
    // even if it had to be cut short.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    sources.localHostName = name;
    HostConfiguration configuration;
    ASSERT_EQ(ReadHostConfiguration(request, Deadline(30), sources, &configuration),
              ConfigurationFault::kNone);
    // Comparing the two lists whole checks the number of commands and their order along with each
    // expansion.
    EXPECT_EQ(commands.commands, sshExpansions) << row.why;
  }
}

// Match exec commands of a file included where nothing applies, run by karsode's reader and by ssh
// -G on the same files: each writes a mark of its own, and ssh's marks must be karsode's.
TEST(ReaderMatchExec, RunWhereSshRunsThemUnderABlockThatCannotApply) {
  // The outer block fails for the name a, yet the reader must still run the included file's
  // command if no earlier criterion of the same Match line failed. "Match originalhost zz exec
  // ..." is the counterpart where it must not run. The rows do not say which is expected; ssh's
  // behaviour on the same files decides.
  const struct {
    const char* config;    // {DIR} stands for the folder of the files and marks
    const char* included;  // {DIR}/included
    const char* deeper;    // {DIR}/deeper
    const char* why;
  } rows[] = {
      {"Host other\n  Include {DIR}/included\n", "Match exec \"touch {DIR}/m/mark\"\n  Port 5\n",
       "", "under a Host block that does not apply"},
      {"Match originalhost other\n  Include {DIR}/included\n",
       "Match exec \"touch {DIR}/m/mark\"\n  Port 5\n", "",
       "under a Match block that does not apply"},
      {"Host other\n  Include {DIR}/included\n",
       "Match originalhost zz exec \"touch {DIR}/m/mark\"\n", "",
       "not after a criterion that failed"},
      {"Host other\n  Include {DIR}/included\n", "Host a\n  Include {DIR}/deeper\n",
       "Match exec \"touch {DIR}/m/mark\"\n  Port 5\n", "in a file that file includes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Two folders, one for each reader, so that each one's marks are its own.
    std::string marks[2];
    std::string ports[2];
    // Round 0 is ssh, round 1 the reader. The ssh round comes first, so a machine without root
    // skips the test before the reader's half is done.
    for (int reader = 0; reader < 2; ++reader) {
      testsupport::TempHome home;
      // The mark goes into a folder that nobody, whom ssh runs as, may write.
      ASSERT_EQ(mkdir((home.path() + "/m").c_str(), 0777), 0);
      // The mode given to mkdir is cut by the umask, so it is set again; otherwise nobody could
      // not create the mark and ssh would seem not to have run the command.
      chmod((home.path() + "/m").c_str(), 0777);
      // Replaces each {DIR} with the home of this round. It refers to the home made in this round
      // of the loop, so the paths of the two rounds differ.
      auto marked = [&](std::string text) {
        for (size_t at; (at = text.find("{DIR}")) != std::string::npos;) {
          text.replace(at, 5, home.path());
        }
        return text;
      };
      home.WriteFile("included", marked(row.included));
      home.WriteFile("deeper", marked(row.deeper));
      chmod((home.path() + "/included").c_str(), 0644);
      chmod((home.path() + "/deeper").c_str(), 0644);
      if (reader == 0) {
        auto dump = RunSshConfigDump(home, marked(row.config), "a", 0);
        if (!dump.has_value()) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
        ASSERT_EQ(dump->exitStatus, 0) << dump->err;
        ports[reader] = DumpedValues(dump->out)["port"];
      } else {
        HostConfiguration configuration;
        ASSERT_EQ(ReadUserConfig(home, marked(row.config), &configuration), kOk);
        ports[reader] = std::to_string(configuration.port);
      }
      // The file exists exactly if the touch ran, in whichever reading, so the mark says whether
      // the command was run but not how often.
      marks[reader] = access((home.path() + "/m/mark").c_str(), F_OK) == 0 ? "ran" : "did not run";
    }
    EXPECT_EQ(marks[1], marks[0]) << "karsode's command, against ssh's";
    // The Port 5 of the included block must not leak out even though its command ran and
    // succeeded, so the port is compared as well.
    EXPECT_EQ(ports[1], ports[0]);
  }
}

std::string WithHomeMarked(std::string text, const std::string& home) {
  // The home must not be empty and must not occur within "{HOME}", or the loop would find it again
  // after each replacement. Every occurrence is replaced, also within a longer text such as a list
  // of several files.
  for (size_t at; (at = text.find(home)) != std::string::npos;)
    text.replace(at, home.size(), "{HOME}");
  return text;
}

// The host-key settings the reader gives for `config` and `host`, read as `user` on this machine:
// "user=FILES global=FILES alias=ALIAS rsa=BITS" with {HOME} for the user's home, or "error".
std::string HostKeySettingsRead(const std::string& config, const std::string& host,
                                const passwd& user) {
  const std::string home = user.pw_dir;
  char localName[256] = {0};
  // The text matches no expected value and no dump, so a machine without a readable name shows up
  // as a failure and not as agreement.
  if (gethostname(localName, sizeof localName - 1) != 0) return "no host name";
  MemoryFiles files;
  // Generated configurations hold Match exec commands that succeed or fail as ssh runs them.
  ShellCommandRunner commands;
  ConfigurationRequest request;
  request.host = host;
  request.user = "alice";
  request.sshDirectory = home + "/.ssh";
  request.systemFile = kSystemFile;
  // This is the only file in memory: the system file's path is in the request but nothing is added
  // for it, just as ssh -F reads no system file.
  files.Add(request.sshDirectory + "/config", config);
  ConfigurationSources sources;
  sources.files = &files;
  sources.commands = &commands;
  // The user of the passwd entry passed in, so that "~", %d, %u and %i come out as they do for an
  // ssh process running as that user.
  sources.localUser = {static_cast<unsigned long>(user.pw_uid), user.pw_name, home};
  sources.localHostName = localName;
  HostConfiguration configuration;
  if (ReadHostConfiguration(request, Deadline(30), sources, &configuration) !=
      ConfigurationFault::kNone) {
    return "error";
  }
  // ssh -G writes "none" for no file.
  auto filesOf = [](const std::vector<std::string>& paths) {
    return paths.empty() ? std::string("none") : Joined(paths);
  };
  // The revoked-keys part is added only where a file was chosen, which matches the dump, where the
  // line may be missing. The home is replaced last, over the finished text, so that it is marked
  // in each of the parts.
  return WithHomeMarked("user=" + filesOf(configuration.userKnownHostsFiles) +
                            " global=" + filesOf(configuration.globalKnownHostsFiles) +
                            " alias=" + configuration.hostKeyAlias +
                            " rsa=" + std::to_string(configuration.requiredRsaBits) +
                            (configuration.revokedHostKeysFile.empty()
                                 ? std::string()
                                 : " revoked=" + configuration.revokedHostKeysFile),
                        home);
}

// Whether ssh -G's dump shows a setting that karsode refuses where it applies, with a value that
// would change what ssh does: karsode answers such a configuration with 4001.
bool DumpHasRefusedSetting(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t blank = line.find(' ');
    // A keyword missing from the table gives null and is passed over; whether the table is
    // complete is the concern of the KeywordTable test.
    const KeywordEntry* entry = FindKeyword(line.substr(0, blank));
    // ssh prints the value that counted, so a setting in a block that did not apply does not show
    // here. The value is passed as a single argument: "knownhostscommand /bin/true" is reported,
    // while the value none is harmless and is not.
    if (entry != nullptr && entry->use == KeywordUse::kRefusedWhenApplied &&
        !IsHarmless(*entry, {blank == std::string::npos ? "" : line.substr(blank + 1)})) {
      return true;
    }
  }
  return false;
}

// The same from ssh -G's dump.
std::string HostKeySettingsDumped(const testsupport::ProcessResult& dump, const std::string& home) {
  // ssh accepts such settings where the reader refuses them by design. Turning that case into
  // "error" on this side lets the two texts be compared without listing exceptions row by row.
  if (dump.exitStatus != 0 || DumpHasRefusedSetting(dump.out)) return "error";
  std::map<std::string, std::string> values = DumpedValues(dump.out);
  // The pieces and their order have to mirror HostKeySettingsRead letter for letter, since the two
  // texts are compared as a whole.
  return WithHomeMarked(
      "user=" + values["userknownhostsfile"] + " global=" + values["globalknownhostsfile"] +
          " alias=" + values["hostkeyalias"] + " rsa=" + values["requiredrsasize"] +
          (values.count("revokedhostkeys") == 0 ? "" : " revoked=" + values["revokedhostkeys"]),
      home);
}

// The settings that choose how the host's key is judged: the known_hosts files (with ~ and the
// escapes put in), the alias and the RSA minimum. The reader runs with nobody's passwd entry and
// home and this machine's name, so that each row can be compared with ssh -G, run as nobody.
TEST(HostKeySettings, AreTakenAsSshTakesThem) {
  passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const std::string home = nobody->pw_dir;
  std::string files32, files33;
  // The numbers 0 to 31 go into the first text and 32 into the second, which the next line puts
  // behind the first. So one text names 32 files, the most that is taken, and the other 33.
  for (int i = 0; i < 33; ++i) (i < 32 ? files32 : files33) += " /f" + std::to_string(i);
  files33 = files32 + files33;
  // The rows keep pointers into this string and the two below it, so these must be declared before
  // the rows and live as long as they do.
  const std::string defaults =
      "user={HOME}/.ssh/known_hosts {HOME}/.ssh/known_hosts2 "
      "global=/etc/ssh/ssh_known_hosts /etc/ssh/ssh_known_hosts2 alias= rsa=1024";
  const std::string revokedFirst = defaults + " revoked=/r1";
  // Traced for the name a without a Port: "~/revoked/%h-%p" gives the home, then revoked/, then a
  // for %h and 22 for %p.
  const std::string revokedExpanded = defaults + " revoked={HOME}/revoked/a-22";
  // The rules the rows rest on: the first line that applies wins, separately for each setting;
  // none must stand alone, even where the line does not apply; too many files are refused only
  // where the line applies. Escapes are put into the user's files but not into the system's. A
  // name that would lead into another directory, such as a/../../etc for %n, is refused. %k is the
  // alias in lower case if one is set, otherwise the name as given.
  const struct {
    const char* why;
    std::string config;
    std::string host;
    // "user=FILES global=FILES alias=ALIAS rsa=BITS" with {HOME} for the home, or "error"; null
    // where only ssh -G says what it is.
    const char* expected;
    const char* unlikeSsh = nullptr;
  } rows[] = {
      {"the defaults", "", "a", defaults.c_str()},
      {"several files for each, in order, with ~",
       "UserKnownHostsFile ~//.ssh/pinned /srv/kh ~\nGlobalKnownHostsFile /g/one /g/two\n", "a",
       "user={HOME}/.ssh/pinned /srv/kh {HOME}/ global=/g/one /g/two alias= rsa=1024"},
      {"the first line that applies wins, for each setting",
       "Host b\n  UserKnownHostsFile /b\nHost a\n  UserKnownHostsFile /a1\n"
       "  GlobalKnownHostsFile /ga\nHost *\n  UserKnownHostsFile /a2 /a3\n"
       "  GlobalKnownHostsFile /g2\n",
       "a", "user=/a1 global=/ga alias= rsa=1024"},
      {"none, in any case, for no file at all",
       "UserKnownHostsFile none\nGlobalKnownHostsFile None\n", "a", nullptr},
      {"/dev/null is a file like any other", "UserKnownHostsFile /dev/null\n", "a",
       "user=/dev/null global=/etc/ssh/ssh_known_hosts /etc/ssh/ssh_known_hosts2 alias= rsa=1024"},
      {"none before another file", "UserKnownHostsFile none /x\n", "a", "error"},
      {"none after another file", "GlobalKnownHostsFile /x none\n", "a", "error"},
      {"none beside another file where the line does not apply",
       "Host b\n  GlobalKnownHostsFile /x NONE\n", "a", "error"},
      {"an empty file name", "UserKnownHostsFile \"\"\n", "a", "error"},
      {"32 files", "UserKnownHostsFile" + files32 + "\n", "a", nullptr},
      {"33 files", "UserKnownHostsFile" + files33 + "\n", "a", "error"},
      {"33 files where the line does not apply", "Host b\n  UserKnownHostsFile" + files33 + "\n",
       "a", defaults.c_str()},
      {"every escape of a user's file, with the final host and port",
       "Host a1\n  HostName 127.0.0.9\n  Port 2299\n"
       "  UserKnownHostsFile /kh/%h/%p/%n/%r/%k/%C/%l/%L/%d/%u/%i/%%\n",
       "a1", nullptr},
      {"%h in lower case, %n and %k as given",
       "Host A1\n  HostName Web.Example\n  UserKnownHostsFile /kh/%h-%n-%k\n", "A1",
       "user=/kh/web.example-A1-A1 global=/etc/ssh/ssh_known_hosts /etc/ssh/ssh_known_hosts2 "
       "alias= rsa=1024"},
      {"%k is the alias, in lower case", "HostKeyAlias Other.Example\nUserKnownHostsFile /kh/%k\n",
       "a",
       "user=/kh/other.example global=/etc/ssh/ssh_known_hosts /etc/ssh/ssh_known_hosts2 "
       "alias=other.example rsa=1024"},
      {"an escape ssh does not offer there", "UserKnownHostsFile /kh/%j\n", "a", "error"},
      {"a % at the end", "UserKnownHostsFile /kh/%\n", "a", "error"},
      {"an escape in a file that does not count is not put in",
       "UserKnownHostsFile /kh\nUserKnownHostsFile /kh/%j\n", "a", nullptr},
      {"the system's files take no escapes", "GlobalKnownHostsFile /g/%h\n", "a", nullptr},
      {"~ in the system's files", "GlobalKnownHostsFile ~/g\n", "a",
       "user={HOME}/.ssh/known_hosts {HOME}/.ssh/known_hosts2 global={HOME}/g alias= rsa=1024",
       "ssh -G prints the system's files before it puts in ~"},
      {"an environment variable", "UserKnownHostsFile ${HOME}/kh\n", "a", "error",
       "ssh puts in environment variables, which karsode does not read"},
      {"another user's home", "UserKnownHostsFile ~root/kh\n", "a", "error",
       "ssh looks the user up"},
      {"a name given to us that would lead into another directory", "UserKnownHostsFile /kh/%n\n",
       "a/../../etc", "error", "ssh puts the name in as it stands"},
      {"a host name of \"..\"", "HostName ..\nUserKnownHostsFile /kh/%h/x\n", "a", "error",
       "ssh puts the name in as it stands"},
      {"HostKeyAlias: the first that applies",
       "Host b\n  HostKeyAlias x\nHostKeyAlias First\nHostKeyAlias second\n", "a", nullptr},
      {"HostKeyAlias none is an alias like any other", "HostKeyAlias none\n", "a", nullptr},
      {"HostKeyAlias with two names", "HostKeyAlias a b\n", "a", "error"},
      {"RequiredRSASize: the first that applies", "RequiredRSASize 4096\nRequiredRSASize 2048\n",
       "a", nullptr},
      {"RequiredRSASize under ssh's floor", "RequiredRSASize 512\n", "a", nullptr},
      {"RequiredRSASize below zero", "RequiredRSASize -1\n", "a", "error"},
      {"RequiredRSASize that is no number", "Host b\n  RequiredRSASize 2k\n", "a", "error"},
      {"RevokedHostKeys: the first that applies",
       "Host b\n  RevokedHostKeys /b\nHost *\n  RevokedHostKeys /r1\n  RevokedHostKeys /r2\n", "a",
       revokedFirst.c_str()},
      {"RevokedHostKeys none, in any case, for no file", "RevokedHostKeys NONE\n", "a",
       defaults.c_str()},
      {"RevokedHostKeys with two files", "RevokedHostKeys /r1 /r2\n", "a", "error"},
      {"RevokedHostKeys with two files where the line does not apply",
       "Host b\n  RevokedHostKeys /r1 /r2\n", "a", "error"},
      {"RevokedHostKeys with ~ and escapes", "RevokedHostKeys ~/revoked/%h-%p\n", "a",
       revokedExpanded.c_str(),
       "ssh 9.2 opens the path as written; later releases put in ~ and the escapes"},
      {"RevokedHostKeys with an escape ssh does not offer", "RevokedHostKeys /r/%j\n", "a", "error",
       "ssh 9.2 opens the path as written"},
  };
  for (const auto& row : rows) {
    const std::string ours = HostKeySettingsRead(row.config, row.host, *nobody);
    // Rows without an expected text leave the answer to ssh, whose dump is compared below. That
    // suits values which depend on the machine, such as %C and %l.
    if (row.expected != nullptr) {
      EXPECT_EQ(ours, row.expected) << row.why;
    }
    if (row.unlikeSsh != nullptr) continue;
    testsupport::TempHome scratch;
    auto dump = RunSshConfigDump(scratch, row.config, row.host, 0);
    if (!dump.has_value()) continue;
    // Taken together with the check above, this shows that the expected text is also what ssh
    // gives, not just what the reader does.
    EXPECT_EQ(ours, HostKeySettingsDumped(*dump, home)) << row.why << "\n" << dump->err;
  }
}

// ---- Generated configurations, compared with ssh -G ----

// Configurations drawn from the syntax and from every keyword the reader honours: Host and Match
// blocks (every criterion, negated or not, comma lists, letter case, Match exec commands that
// succeed or fail by the escapes they are given, canonical and final), Include of another
// generated file, HostName with escapes, Port in its forms, the algorithm lists, the host-key and
// network settings, IgnoreUnknown, settings that change nothing here, settings refused where they
// apply, and now and then a line ssh refuses. Keywords are written in any case, values with '='
// or quotes, lines with comments. Nothing drawn makes ssh look a name up (no canonical domains,
// CNAME rules or names with a final dot), and no proxy is drawn.
class ConfigurationGenerator {
 public:
  // Everything drawn depends on this seed, so with the same standard library the same seed gives
  // the same configurations. The failure messages print it for that reason.
  explicit ConfigurationGenerator(unsigned seed) : random_(seed) {}

  std::string Host() {
    return Pick({"a1", "web-1.example", "db_prod", "Web", "x", "A1", "Up.Example", "10.0.0.1"});
  }

  // The port given with the name, which wins over Port; 0 for none, most of the time.
  int GivenPort() { return Chance(85) ? 0 : Chance(50) ? 7 : 2222; }

  // Between 1 and 12 lines. With an empty path no Include is written, which is how the last file
  // of a chain is made. Each call moves the random state on, so the order of calls is part of what
  // a seed means.
  std::string File(const std::string& include) {
    std::string text;
    int lines = Number(1, 12);
    for (int i = 0; i < lines; ++i) text += Line(include);
    return text;
  }

 private:
  // Both ends are included, as uniform_int_distribution has it, so Number(0, 5) has six outcomes.
  int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // Number(1, 100) is at most 20 in 20 of 100 cases, so the argument is the percentage as written;
  // 0 would never hold and 100 always would.
  bool Chance(int percent) { return Number(1, 100) <= percent; }
  template <typename Choices>
  const auto& PickFrom(const Choices& choices) {
    // begin, advance and size work for both the vectors and the initializer lists passed in. The
    // collection must not be empty, since the range would then run from 0 to -1.
    auto it = std::begin(choices);
    std::advance(it, Number(0, static_cast<int>(std::size(choices)) - 1));
    return *it;
  }
  // The choice is copied into a string, so callers can join it with others without caring about
  // the list it came from.
  std::string Pick(std::initializer_list<const char*> choices) { return PickFrom(choices); }

  // A keyword as written: as ssh spells it, in lower case or in capitals.
  std::string Spelled(const std::string& keyword) {
    // Of the six outcomes one is lower case and one is capitals; the other four leave the usual
    // spelling, so odd spellings stay the exception.
    switch (Number(0, 5)) {
      case 0:
        return AsciiLowered(keyword);
      case 1: {
        std::string upper = keyword;
        // toupper is defined for the values of an unsigned char, hence the cast on the way in; the
        // one on the way out turns the int back into a character.
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return upper;
      }
      default:
        return keyword;
    }
  }

  std::string Pattern() {
    // Several patterns differ only in letter case, such as a1 and A1 or fe80::* and FE80::A,
    // because Host lines mind the case while Match host does not. One in five is negated, and a
    // list may well consist of negated patterns alone, which matches nothing.
    std::string pattern =
        Pick({"*", "a?", "web-*", "a1", "*.example", "db_*", "W*", "x", "A1", "*1", "?",
              "web-1.example", "up.example", "Up.*", "10.0.0.*", "h1", "fe80::*", "FE80::A"});
    return Chance(20) ? "!" + pattern : pattern;
  }

  std::string PatternList() {
    // One pattern is certain, and each further one has a chance of 30 in 100. The commas are put
    // without blanks, as Match takes the list as one argument.
    std::string list = Pattern();
    while (Chance(30)) list += "," + Pattern();
    return list;
  }

  // Match exec commands that succeed or fail by what ssh puts in for the escapes.
  std::string Command() {
    // Commands with blanks are in double quotes, the only ones Match takes. The values compared
    // with are ones that can come true: ssh and the reader both work as nobody with alice signing
    // on, so %u%r may be nobodyalice. Each of these commands ends by itself and leaves nothing
    // behind.
    return Pick({"true", "false", "\"test %h = web-1.example\"", "\"test %n = a1\"",
                 "\"test %p = 2222\"", "\"test %r = alice\"", "\"exit 1\"", "\"test %k = %h\"",
                 "\"[ %u = nobody ]\"", "\"test %h = up.example\"", "\"test %d = /nonexistent\"",
                 "\"test %i = 65534\"", "\"test %u%r = nobodyalice\"", "\"test -n %C%l%L\""});
  }

  std::string Criterion() {
    // Any criterion may be negated, including all, canonical and final, whose negations decide
    // differently in the two readings.
    const std::string negation = Chance(20) ? "!" : "";
    // Nine outcomes of equal weight. exec has two of them and so is drawn twice as often as each
    // of the others.
    switch (Number(0, 8)) {
      case 0:
        return negation + Pick({"host", "Host", "HOST"}) + Pick({" ", "=", " \t"}) + PatternList();
      case 1:
        return negation + "originalhost" + Pick({" ", "="}) +
               (Chance(20) ? "\"" + PatternList() + "\"" : PatternList());
      case 2:
        return negation + "user " + Pick({"alice", "bob", "al*", "!alice,*", "ALICE"});
      case 3:
        return negation + "localuser " + Pick({"nobody", "root", "no*", "!nobody"});
      case 4:
      case 5:
        return negation + Pick({"exec", "Exec"}) + " " + Command();
      case 6:
        return negation + Pick({"canonical", "Canonical"});
      case 7:
        return negation + Pick({"final", "FINAL", "final"});
      default:
        return negation + "all";
    }
  }

  // The ways to part keyword and value that ssh accepts: blanks, a tab, or one '=' with or without
  // blanks around it.
  std::string Separator() { return Pick({" ", "  ", "\t", "=", " = ", " =", "= "}); }

  // Each keyword with values ssh takes, and values it refuses (drawn now and then, as a whole
  // file is refused for one of them).
  struct Drawn {
    // The spelling used most of the time; Spelled may change its letters, and Setting looks it up
    // in lower case in the keyword table.
    const char* keyword;
    std::vector<const char*> values;
    std::vector<const char*> refused = {};
  };
  static const std::vector<Drawn>& Settings() {
    // Built once, at the first call, and then shared, so the reference that PickFrom returns into
    // it stays valid. Keywords without a second list have no refused value drawn. ProxyCommand
    // occurs with none alone, so that no proxy enters the comparison.
    static const std::vector<Drawn> settings = {
        // Honoured.
        {"HostName",
         {"h1", "%h.example", "10.0.0.1", "h2", "%h", "Up.Example", "a%%b", "FE80::A",
          "web-1.example", "q"},
         {"%u.x"}},
        {"Port", {"2222", "22", "ssh", "+2200", "2300", "65535"}, {"0", "no-such-service"}},
        {"Ciphers",
         {"aes128-ctr", "-chacha20-poly1305@openssh.com", "^aes256-ctr,aes128-ctr,aes256-ctr",
          "+aes128-cbc"},
         {"nosuch"}},
        {"MACs", {"-*-etm@openssh.com,hmac-sha1", "hmac-sha2-256", "+hmac-md5"}, {"^"}},
        {"KexAlgorithms",
         {"^ecdh-sha2-nistp256", "+diffie-hellman-group14-sha1,curve25519-sha256",
          "curve25519-sha256", "-sntrup*"}},
        {"HostKeyAlgorithms", {"+ssh-rsa", "-*cert*", "rsa*", "ssh-ed25519", "^ecdsa*"}},
        {"Compression", {"yes", "no", "Yes"}, {"maybe"}},
        {"UserKnownHostsFile",
         {"~/.ssh/k1 /k/%h-%p", "none", "/k/%k/%r /k/%C", "/k/%n %d/k %l"},
         {"/x none", "/k/%z"}},
        {"GlobalKnownHostsFile", {"/g/%h /g2", "NONE", "/g/~"}},
        {"HostKeyAlias", {"db.Example", "alias-%h"}},
        {"RequiredRSASize", {"3072", "0"}, {"big"}},
        {"AddressFamily", {"any", "inet", "INET6"}, {"ipx"}},
        {"BindAddress", {"127.0.0.2", "::1", "localhost"}},
        {"BindInterface", {"lo", "eth9"}},
        {"ConnectTimeout", {"5", "none", "1m5s", "0"}, {"soon"}},
        {"ConnectionAttempts", {"1", "3"}, {"0", "many"}},
        {"ServerAliveInterval", {"30", "none", "1m", "0"}},
        {"ServerAliveCountMax", {"0", "2", "5"}},
        {"IPQoS", {"af21 cs1", "cs3", "0x28 none", "EF", "lowdelay throughput", "none"}, {"fast"}},
        {"IgnoreUnknown", {"Use*", "junk*,Other"}},
        // Ignored here.
        {"ForwardAgent", {"yes"}},
        {"User", {"bob"}},
        {"SendEnv", {"LANG LC_*"}},
        {"StrictHostKeyChecking", {"accept-new"}, {"maybe"}},
        {"HashKnownHosts", {"yes"}},
        {"ProxyCommand", {"none"}},
        {"LogLevel", {"ERROR"}},
        {"RekeyLimit", {"1G 1h"}},
        // (yes and always look no name up without CanonicalDomains, which is never drawn.)
        {"CanonicalizeHostname", {"no"}, {"yes", "always"}},
        {"CheckHostIP", {"no", "yes", "True"}, {"maybe"}},
        // (A name without ~ or escapes: ssh 9.2 puts none in, later releases and karsode do.)
        {"RevokedHostKeys", {"none", "/k/revoked"}, {"/k/a /k/b"}},
        // Refused where they apply, unless harmless.
        {"KnownHostsCommand", {"none"}, {"/bin/true"}},
        {"GSSAPIKeyExchange", {"no"}, {"yes"}},
    };
    return settings;
  }

  std::string Setting() {
    const Drawn& drawn = PickFrom(Settings());
    // A refused value comes up in 8 of 100 cases for keywords that have one. More would make most
    // files errors, and two readers that both say "error" tell little about the rest of the file.
    std::string value =
        !drawn.refused.empty() && Chance(8) ? PickFrom(drawn.refused) : PickFrom(drawn.values);
    // ssh takes a command as the rest of the line, quotes and comment included: it would read
    // `"none"` or `none # a comment` as a command to run.
    const KeywordEntry* entry = FindKeyword(AsciiLowered(drawn.keyword));
    // A keyword that the table lacks gives null and counts as no command, so its value may be
    // quoted.
    const bool command = entry != nullptr && entry->arguments == KeywordArguments::kRestOfLine;
    // A value of one word, quoted now and then.
    if (!command && value.find(' ') == std::string::npos && Chance(15)) {
      // Quotes around a single word must change nothing. Values with a blank are left alone, as
      // quotes would turn several arguments into one.
      value = "\"" + value + "\"";
    }
    std::string line = Spelled(drawn.keyword) + Separator() + value;
    if (!command && Chance(10)) line += " # a comment";
    return line;
  }

  std::string Line(const std::string& include) {
    // Leading blanks mean nothing to ssh; settings belong to the block above them with or without
    // the indent, so both are written.
    const std::string indent = Chance(60) ? Pick({"  ", "\t", "    "}) : "";
    // Sixteen outcomes: two give a Host line, two a Match line, one each a comment or blank, an
    // Include, and a doubtful line, and the remaining nine a setting. Settings prevail, so that
    // blocks have contents to apply.
    switch (Number(0, 15)) {
      case 0:
      case 1: {
        std::string line = Pick({"Host", "host", "HOST"});
        int patterns = Number(1, 3);
        for (int i = 0; i < patterns; ++i) line += " " + Pattern();
        return line + "\n";
      }
      case 2:
      case 3: {
        std::string line = Pick({"Match", "match", "MATCH"}) + Pick({" ", "="}) + Criterion();
        int more = Chance(40) ? Number(1, 2) : 0;
        // Once all is on the line nothing is added behind it, since Match all followed by another
        // criterion is refused. It may still end up last after two others, which is refused as
        // well and has to be refused by both.
        for (int i = 0; i < more && line.find("all") == std::string::npos; ++i) {
          line += " " + Criterion();
        }
        if (Chance(10)) line += " # a comment";
        return line + "\n";
      }
      case 4:
        return Pick({"# a comment\n", "\n", "   \n", "Port 2400 # trailing comment\n"});
      case 5:
        // Where a path is given, half of these draws write the Include, and the others a blank
        // line. In a file without a path it is a blank line each time.
        return include.empty() || !Chance(50) ? "\n" : indent + "Include " + include + "\n";
      case 6:
        // A keyword ssh does not know, refused unless IgnoreUnknown names it.
        if (Chance(10)) return indent + Spelled("UseKeychain") + " yes\n";
        // Now and then, a line ssh refuses.
        if (!Chance(25)) return "\n";
        // Reached in about 1.4 of 100 lines: one outcome in sixteen, then 90 and 25 in 100. One
        // such line refuses the file, so it has to stay rare for the other lines to be compared.
        return indent +
               Pick({"Hostnmae x", "Host", "HostName \"open", "Match", "Match all host a1",
                     "Port 22 23", "Match final x", "Match exec", "Junkword 1"}) +
               "\n";
      default:
        return indent + Setting() + "\n";
    }
  }

  // The only state of the generator. Each choice advances it, so adding or removing a draw
  // anywhere changes everything that the same seed gives afterwards.
  std::mt19937 random_;
};

// The list the reader chose, or ssh's default where it chose none.
std::string ListOrDefault(const std::string& list, AlgorithmKind kind) {
  // ssh -G prints the whole list even where nothing was configured, whereas the reader leaves its
  // list empty for that. Filling in the default makes the two comparable.
  if (!list.empty()) return list;
  std::string names;
  for (const std::string& name : DefaultAlgorithms(kind))
    names += (names.empty() ? "" : ",") + name;
  return names;
}

// The settings compared, each under ssh -G's name for it and as ssh -G prints it (an IPQoS as
// the numbers of its traffic classes, a time of 0 as none), one "name value" a line; a setting
// ssh leaves out has no value after its name.
const char* const kComparedSettings[] = {
    "hostname",
    "port",
    "ciphers",
    "macs",
    "kexalgorithms",
    "hostkeyalgorithms",
    "compression",
    "addressfamily",
    "bindaddress",
    "bindinterface",
    "connecttimeout",
    "connectionattempts",
    "serveraliveinterval",
    "serveralivecountmax",
    "ipqos",
    "userknownhostsfile",
    "globalknownhostsfile",
    "hostkeyalias",
    "requiredrsasize",
    "checkhostip",
    "revokedhostkeys",
};

// The map is taken by value because the subscript adds an empty entry for a missing name. The
// fixed array sets the order and the choice of lines, so further keywords in ssh's dump do no
// harm.
std::string SettingsText(std::map<std::string, std::string> values) {
  std::string text;
  for (const char* name : kComparedSettings) text += std::string(name) + " " + values[name] + "\n";
  return text;
}

std::string SettingsRead(const HostConfiguration& configuration) {
  const HostConfiguration& c = configuration;
  // An empty list of files means none at all, which ssh writes as the word none.
  auto filesOf = [](const std::vector<std::string>& paths) {
    return paths.empty() ? std::string("none") : Joined(paths);
  };
  const char* family = "any";
  if (c.addressFamily == HostConfiguration::AddressFamily::kInet) family = "inet";
  if (c.addressFamily == HostConfiguration::AddressFamily::kInet6) family = "inet6";
  // Used for the connect timeout, where 0 and none mean the same. The alive interval is printed as
  // a plain number instead.
  auto time = [](int seconds) {
    return seconds == 0 ? std::string("none") : std::to_string(seconds);
  };
  // Values are put into ssh's way of writing: the host in lower case unless it is an address, an
  // unset compression as no, and lists that were not chosen as the default. A field added here
  // needs its name in kComparedSettings as well, or it would not be compared.
  return SettingsText({
      {"hostname", LoweredUnlessAddress(c.host)},
      {"port", std::to_string(c.port)},
      {"ciphers", ListOrDefault(c.ciphers, AlgorithmKind::kCipher)},
      {"macs", ListOrDefault(c.macs, AlgorithmKind::kMac)},
      {"kexalgorithms", ListOrDefault(c.keyExchange, AlgorithmKind::kKeyExchange)},
      {"hostkeyalgorithms", ListOrDefault(c.hostKeyAlgorithms, AlgorithmKind::kKeyType)},
      {"compression", c.compression.value_or(false) ? "yes" : "no"},
      {"addressfamily", family},
      {"bindaddress", c.bindAddress},
      {"bindinterface", c.bindInterface},
      {"connecttimeout", time(c.connectTimeoutSeconds)},
      {"connectionattempts", std::to_string(c.connectionAttempts)},
      {"serveraliveinterval", std::to_string(c.serverAliveIntervalSeconds)},
      {"serveralivecountmax", std::to_string(c.serverAliveCountMax)},
      {"ipqos", std::to_string(c.ipQosInteractive) + " " + std::to_string(c.ipQosBulk)},
      {"userknownhostsfile", filesOf(c.userKnownHostsFiles)},
      {"globalknownhostsfile", filesOf(c.globalKnownHostsFiles)},
      {"hostkeyalias", c.hostKeyAlias},
      {"requiredrsasize", std::to_string(c.requiredRsaBits)},
      {"checkhostip", c.checkHostIp ? "yes" : "no"},
      {"revokedhostkeys", c.revokedHostKeysFile},
  });
}

// The same from ssh -G's dump; "error" where ssh gives up, and where a setting that karsode
// refuses where it applies has a value that would change what ssh does.
std::string SettingsDumped(const testsupport::ProcessResult& dump) {
  // As for the host-key settings: a configuration that the reader refuses by design counts as an
  // error on ssh's side too, so that the two texts can agree.
  if (dump.exitStatus != 0 || DumpHasRefusedSetting(dump.out)) return "error";
  std::map<std::string, std::string> values = DumpedValues(dump.out);
  // The reader keeps both 0 and none as 0 and prints none, so ssh's 0 is brought to the same word.
  if (values["connecttimeout"] == "0") values["connecttimeout"] = "none";
  std::istringstream qos(values["ipqos"]);
  std::string interactive, bulk;
  qos >> interactive >> bulk;
  // The names of traffic classes become numbers, the form in which SettingsRead prints them; the
  // interactive class stays first.
  values["ipqos"] = std::to_string(QosValue(interactive)) + " " + std::to_string(QosValue(bulk));
  return SettingsText(values);
}

// Files by their paths, and what each holds.
using FileTexts = std::vector<std::pair<std::string, std::string>>;

// What the reader makes of `config` for `host` and `port` (0: none), read as nobody on this
// machine, with the files it may include, Match exec commands run through the shell.
std::string SettingsReadAsNobody(const std::string& config, const FileTexts& included,
                                 const std::string& host, int port, const passwd& nobody) {
  char localName[256] = {0};
  if (gethostname(localName, sizeof localName - 1) != 0) return "no host name";
  MemoryFiles files;
  ShellCommandRunner shell;
  ConfigurationRequest request;
  request.host = host;
  request.port = port;
  request.user = "alice";
  request.sshDirectory = std::string(nobody.pw_dir) + "/.ssh";
  // Nothing is added under this path, so the reader finds no system file, in line with ssh -F,
  // which does not read one either.
  request.systemFile = "/no-system-file";
  files.Add(request.sshDirectory + "/config", config);
  // The paths are the real ones written for ssh, so the Include lines of the same configuration
  // text lead to the same contents in memory.
  for (const auto& [path, text] : included) files.Add(path, text);
  ConfigurationSources sources;
  sources.files = &files;
  sources.commands = &shell;
  sources.localUser = {static_cast<unsigned long>(nobody.pw_uid), nobody.pw_name, nobody.pw_dir};
  sources.localHostName = localName;
  HostConfiguration configuration;
  if (ReadHostConfiguration(request, Deadline(30), sources, &configuration) !=
      ConfigurationFault::kNone) {
    // The kind of fault is not told apart, as ssh's dump gives only the fact that it gave up.
    return "error";
  }
  return SettingsRead(configuration);
}

TEST(ReaderDifferential, GeneratedConfigurationsGiveWhatSshGives) {
  // A fixed seed makes an ordinary run repeatable. Setting KARSODE_CONFIG_SEED to another decimal
  // number draws other configurations, or brings back those of a reported failure.
  unsigned seed = 20261224;
  if (const char* given = getenv("KARSODE_CONFIG_SEED"))
    seed = static_cast<unsigned>(strtoul(given, nullptr, 10));
  passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  // Asked before anything is generated, because the dumps are the only measure this test has.
  if (getuid() != 0) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
  const passwd nobodyEntry = *nobody;
  // Every configuration, the file it may include and the one that file may include are written
  // first, for ssh -G to read as nobody; the dumps are then made a few at a time.
  struct Generated {
    // What the reader needs to repeat the case is kept with ssh's answer, so the comparison can be
    // made later, after the threads are done.
    std::string host, config;
    FileTexts included;
    int port = 0;
    testsupport::ProcessResult dump;
  };
  const int kConfigurations = 400;
  ConfigurationGenerator generator(seed);
  testsupport::TempHome home;
  // ssh runs as nobody and must be able to enter the folder; the files in it are given mode 0644
  // one by one below.
  chmod(home.path().c_str(), 0755);
  std::vector<Generated> generated(kConfigurations);
  // All draws are made here, on one thread and in a fixed order, so that the seed alone decides
  // the configurations. The threads further down only run ssh.
  for (int i = 0; i < kConfigurations; ++i) {
    Generated& one = generated[i];
    // The worker threads build the same name from the index, so the two places have to agree.
    const std::string name = "c" + std::to_string(i);
    one.host = generator.Host();
    one.port = generator.GivenPort();
    const std::string included = home.path() + "/" + name + ".included";
    const std::string deeper = home.path() + "/" + name + ".deeper";
    one.config = generator.File(included);
    // The configuration may include the first file, that one the second, and the second none, as
    // its path is empty. The chain therefore ends after two steps. The entries of a braced list
    // are evaluated from left to right, so the draws for the two files keep their order.
    one.included = {{included, generator.File(deeper)}, {deeper, generator.File("")}};
    home.WriteFile(name, one.config);
    chmod((home.path() + "/" + name).c_str(), 0644);
    for (const auto& [path, text] : one.included) {
      testsupport::WriteText(path, text);
      chmod(path.c_str(), 0644);
    }
  }
  // Hands each index to one thread, as in the keyword test; the vector of cases has its full size
  // already and each thread writes only the dump of its own case.
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < kConfigurations;) {
        generated[i].dump = DumpAsNobody(home.path() + "/c" + std::to_string(i), generated[i].host,
                                         generated[i].port);
      }
    });
  }
  // The reader's side starts after all dumps are there, so the loop below can read them without a
  // lock.
  for (std::thread& worker : workers) worker.join();
  for (int i = 0; i < kConfigurations; ++i) {
    const Generated& one = generated[i];
    ASSERT_FALSE(one.dump.timedOut);
    // The dumps come straight from DumpAsNobody, without the check that RunSshConfigDump makes, so
    // a failure of setpriv itself has to be recognised here.
    if (one.dump.exitStatus == 1 && one.dump.err.find("setpriv") != std::string::npos) {
      GTEST_SKIP() << "cannot run ssh -G as nobody here: " << one.dump.err;
    }
    // The message carries all the files of the case, since a difference may come from an included
    // one and the temporary home is gone after the test.
    std::string files = one.config;
    for (const auto& [path, text] : one.included) files += "--- " + path + ":\n" + text;
    EXPECT_EQ(SettingsReadAsNobody(one.config, one.included, one.host, one.port, nobodyEntry),
              SettingsDumped(one.dump))
        << "seed " << seed << ", configuration " << i << ", host " << one.host << " port "
        << one.port << ":\n"
        << files << "--- ssh said:\n"
        << one.dump.err;
    // One difference, with its configuration, says enough.
    if (::testing::Test::HasFailure()) break;
  }
}

// The same configurations with the host-key settings strewn among their lines, compared with
// ssh -G on the known_hosts files, the alias and the RSA minimum.
TEST(ReaderDifferential, GeneratedHostKeySettingsGiveWhatSshGives) {
  // The same variable overrides this seed and that of the test above, so one setting repeats
  // either of them.
  unsigned seed = 20261225;
  if (const char* given = getenv("KARSODE_CONFIG_SEED")) {
    seed = static_cast<unsigned>(strtoul(given, nullptr, 10));
  }
  passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  // The pool holds settings that both readers take, in several spellings, and a few that are
  // refused: "none" beside another file, a size that is no number, and an escape ssh does not
  // offer, which is an error only where the line counts.
  const std::vector<std::string> settings = {
      "UserKnownHostsFile ~/.ssh/k1 /k/%h-%p",
      "UserKnownHostsFile none",
      "userknownhostsfile=/k/%k/%r /k/%C",
      "UserKnownHostsFile /k/%n %d/k %l",
      "GlobalKnownHostsFile /g/%h /g2",
      "GlobalKnownHostsFile NONE",
      // (Not ~ in a system file: ssh -G prints those before it puts ~ in.)
      "GlobalKnownHostsFile /g/~",
      "HostKeyAlias db.Example",
      "HostKeyAlias alias-%h",
      "RequiredRSASize 3072",
      "RequiredRSASize 0",
      "UserKnownHostsFile /x none",
      "RequiredRSASize big",
      "UserKnownHostsFile /k/%z",
  };
  // Two engines start from the same seed: this one places the host-key settings and the
  // generator's own draws the lines. Changing the pool above therefore leaves the generated lines
  // as they were.
  std::mt19937 random(seed);
  ConfigurationGenerator generator(seed);
  testsupport::TempHome scratch;
  for (int i = 0; i < 200; ++i) {
    const std::string host = generator.Host();
    // The empty path means that no Include lines are drawn, so a single text is the whole
    // configuration for both readers.
    std::istringstream lines(generator.File(""));
    std::string config;
    for (std::string line; std::getline(lines, line);) {
      config += line + "\n";
      // After about one line in three a setting from the pool follows. It belongs to whichever
      // block is open there, so it may apply or not, and several for the same keyword test that
      // the first one wins.
      if (random() % 3 == 0) config += "  " + settings[random() % settings.size()] + "\n";
    }
    auto dump = RunSshConfigDump(scratch, config, host, 0);
    if (!dump.has_value()) GTEST_SKIP() << "cannot run ssh -G as nobody here (needs root)";
    ASSERT_FALSE(dump->timedOut);
    // Only the host-key settings are compared here; the remaining ones are covered by the test
    // above.
    EXPECT_EQ(HostKeySettingsRead(config, host, *nobody),
              HostKeySettingsDumped(*dump, nobody->pw_dir))
        << "seed " << seed << ", configuration " << i << ", host " << host << ":\n"
        << config << "--- ssh said:\n"
        << dump->err;
    // The first difference ends the loop, since its message already holds a whole configuration.
    if (::testing::Test::HasFailure()) break;
  }
}

// ---- The configuration as libssh options ----

// Each list reaches libssh as a list of its own kind: a name that only the other kinds know is
// refused as an algorithm libssh cannot use.
TEST(LibsshOptions, EachListGoesWhereItsKindIsTaken) {
  const struct {
    // A pointer to the member, so that one loop body can fill any of the four lists while the
    // others stay empty.
    std::string HostConfiguration::*list;
    const char* good;
    const char* wrongKind;
  } rows[] = {
      {&HostConfiguration::ciphers, "aes128-ctr", "hmac-sha2-256"},
      {&HostConfiguration::macs, "hmac-sha2-256", "aes128-ctr"},
      {&HostConfiguration::keyExchange, "curve25519-sha256", "aes128-ctr"},
      {&HostConfiguration::hostKeyAlgorithms, "ssh-ed25519", "curve25519-sha256"},
  };
  for (const auto& row : rows) {
    // Each kind is tried with a name it knows and with one that belongs to another list. The
    // second must be refused, which would not happen if a list were handed to the wrong option of
    // the session.
    for (const char* value : {row.good, row.wrongKind}) {
      HostConfiguration configuration;
      configuration.host = "a";
      configuration.*row.list = value;
      // A new session for each value, so that an option set by the previous round cannot influence
      // this one.
      ssh_session session = ssh_new();
      ASSERT_NE(session, nullptr);
      // value is a copy of one of the row's two pointers, so comparing addresses is enough to tell
      // which of them it is.
      EXPECT_EQ(ApplyHostConfiguration(session, configuration),
                value == row.good ? kOk : kConfigurationError)
          << value;
      // The check before this is an EXPECT, which lets the code go on after a mismatch, so the
      // session is freed in that case too.
      ssh_free(session);
    }
  }
}

}  // namespace
}  // namespace sshclient
