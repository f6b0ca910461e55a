// The SSH configuration reader alone: which host, port and algorithms a configuration gives for a
// name, judged as OpenSSH's ssh judges them, and which configurations are errors.
#include "hostclient/ssh/user_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "hostclient/ssh/codes.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace sshclient {
namespace {

struct ReaderCase {
  const char* why;
  const char* config;
  const char* host;  // the name given
  int port;          // the port given with it, 0 for none
  // "host:port", then one " value" per algorithm setting; or "error" for kConfigurationError.
  const char* expected;
  // Why OpenSSH's ssh -G would not say the same, if it would not.
  const char* unlikeSsh = nullptr;
};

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
    {"every criterion of a Match must hold", "Match originalhost a user bob\n  Port 2\n", "a", 0,
     "a:22"},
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
    {"OpenSSH's +, - and ^ lists leave libssh's default",
     "KexAlgorithms +diffie-hellman-group1-sha1\n"
     "KexAlgorithms curve25519-sha256\n",
     "a", 0, "a:22"},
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
    {"a HostName that would read as an option", "HostName -oProxyCommand=x\n", "a", 0, "error",
     "ssh 9.2 takes it and fails later"},
    {"Match all beside other criteria", "Match all host a\n", "a", 0, "error"},
    {"a Match criterion without its argument", "Match host\n", "a", 0, "error"},
    {"Match without criteria", "Match\n", "a", 0, "error"},
    {"a quote that is not closed", "HostName \"x\n", "a", 0, "error"},
    {"Compression that is neither yes nor no", "Compression maybe\n", "a", 0, "error"},
    {"~ in an Include of the system file", "", "a", 0, "error", "ssh -F reads no system file"},
};

void PrintTo(const ReaderCase& row, std::ostream* out) { *out << row.why; }

// The text with "{SSH}" replaced by the home's .ssh folder.
std::string WithSshDirectory(std::string text, const testsupport::TempHome& home) {
  const std::string marker = "{SSH}";
  for (size_t at; (at = text.find(marker)) != std::string::npos;) {
    text.replace(at, marker.size(), home.sshDirectory());
  }
  return text;
}

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, GivesWhatSshWouldTake) {
  const ReaderCase& row = GetParam();
  testsupport::TempHome home;
  home.WriteFile(".ssh/config", WithSshDirectory(row.config, home));
  home.WriteFile(".ssh/included", "Host b\n  HostName q\n");
  // The machine's own system file is left out; one row puts something of its own there.
  const bool systemRow = std::string(row.why).find("system file") != std::string::npos;
  home.WriteFile("system", systemRow ? "Include ~/.ssh/included\n" : "");
  ConfigurationRequest request;
  request.host = row.host;
  request.port = row.port;
  request.user = "alice";
  request.sshDirectory = home.sshDirectory();
  request.systemFile = home.path() + "/system";
  HostConfiguration configuration;
  ReturnCode code = ReadHostConfiguration(
      request, std::chrono::steady_clock::now() + std::chrono::seconds(10), &configuration);
  std::string got = "error";
  if (code == kOk) {
    got = configuration.host + ":" + std::to_string(configuration.port);
    for (const auto& setting : configuration.settings) got += " " + setting.second;
  } else {
    EXPECT_EQ(code, kConfigurationError);
  }
  EXPECT_EQ(got, row.expected);
}

INSTANTIATE_TEST_SUITE_P(UserConfig, Reader, ::testing::ValuesIn(ReaderCases));

// The same rows through OpenSSH's ssh -G, which prints the host and port it would use. It runs
// as nobody, whose home has no .ssh, so that it never reads the real user's files.
TEST_P(Reader, AgreesWithOpenSsh) {
  const ReaderCase& row = GetParam();
  if (row.unlikeSsh != nullptr) GTEST_SKIP() << row.unlikeSsh;
  if (getuid() != 0) GTEST_SKIP() << "needs root to run ssh -G as nobody";
  testsupport::TempHome home;
  ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(home.sshDirectory().c_str(), 0755), 0);
  home.WriteFile("config", WithSshDirectory(row.config, home));
  home.WriteFile(".ssh/included", "Host b\n  HostName q\n");
  std::vector<std::string> argv = {"/usr/bin/setpriv",
                                   "--reuid=nobody",
                                   "--regid=nogroup",
                                   "--clear-groups",
                                   "--",
                                   "/usr/bin/ssh",
                                   "-G",
                                   "-F",
                                   home.path() + "/config",
                                   "-l",
                                   "alice"};
  if (row.port != 0) argv.insert(argv.end(), {"-p", std::to_string(row.port)});
  argv.push_back(row.host);
  testsupport::ProcessOptions options;
  options.timeoutSeconds = 20;
  testsupport::ProcessResult result = testsupport::RunProcess(argv, options);
  ASSERT_FALSE(result.timedOut);
  if (result.exitStatus == 1 && result.err.find("setpriv") != std::string::npos) {
    GTEST_SKIP() << "setpriv cannot switch to nobody here";
  }
  std::string got = "error";
  if (result.exitStatus == 0) {
    std::string hostName, port;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("hostname ", 0) == 0) hostName = line.substr(9);
      if (line.rfind("port ", 0) == 0) port = line.substr(5);
    }
    got = hostName + ":" + port;
  }
  // ssh -G prints the host name in lower case; the rows name hosts in lower case.
  std::string expected = row.expected;
  EXPECT_EQ(got, expected.substr(0, expected.find(' '))) << result.err;
}

// %r in a Match exec command is the user name karsode was given, which the configuration's
// author does not control: one that the shell would read as more than text never reaches it.
TEST(MatchExec, TakesOnlyAPlainUserNameForPercentR) {
  testsupport::TempHome home;
  const std::string ran = home.path() + "/ran";
  home.WriteFile(".ssh/config", "Match exec \"test %r = alice\"\n  Port 2\n");
  home.WriteFile("system", "");
  const struct {
    std::string user;
    const char* expected;
    const char* why;
  } rows[] = {
      {"alice", "a:2", "a plain name is put in"},
      {"al ice", "a:22", "a blank is still text (the test just fails)"},
      {"x; touch " + ran + "; false", "error",
       "a ';' would start a command of the host's choosing"},
      {"$(touch " + ran + ")", "error", "a command substitution"},
      {"`touch " + ran + "`", "error", "backquotes"},
      {"a|touch " + ran, "error", "a pipe"},
      {"-alice", "error", "a leading '-'"},
      {"a -x", "error", "a '-' after a blank"},
      {"alice\\", "error", "a backslash at the end"},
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
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << row.why << ": the user name ran as a command";
  }
}

// A Match exec command gets /dev/null for its three standard descriptors and nothing else that
// the process holds, such as a copy of its caller's error output left open above them.
TEST(MatchExec, InheritsNoOtherDescriptor) {
  testsupport::TempHome home;
  const std::string leaked = home.path() + "/leaked";
  int fd = open(leaked.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Not close-on-exec, as a caller's descriptor would be.
  const std::string n = std::to_string(fd);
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
  close(fd);
  EXPECT_EQ(code, kOk);
  EXPECT_EQ(testsupport::ReadFile(leaked), "") << "the command wrote to descriptor " << n;
}

TEST(LibsshHostNames, AreThoseItsHostOptionTakes) {
  const struct {
    const char* host;
    bool taken;
  } rows[] = {
      {"host1.example.com", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"a.b.", true},
      {"my_box", false},
      {"a-", false},
      {"-a", false},
      {"a..b", false},
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(LibsshTakesHostName(row.host), row.taken) << row.host;
    ssh_session session = ssh_new();
    ASSERT_NE(session, nullptr);
    // Where we say that libssh takes a name, it must.
    if (row.taken) {
      EXPECT_EQ(ssh_options_set(session, SSH_OPTIONS_HOST, row.host), 0) << row.host;
    }
    ssh_free(session);
  }
}

}  // namespace
}  // namespace sshclient
