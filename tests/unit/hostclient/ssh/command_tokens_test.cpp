// What a command that the configuration runs receives of our caller's input: the user ID and the
// system name reach a Match exec command and a proxy command as exactly the caller's text and as
// one word, in whatever quoting the configuration puts the escape, or the run is refused before
// anything runs. The proof is the argument vector a recorder received, run by the real shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/proxy.h"
#include "hostclient/ssh/user_config.h"
#include "tests/support/files.h"
#include "tests/support/temp_home.h"

namespace sshclient {
namespace {

// A home with a recorder: a script that writes each argument it gets, NUL-terminated, to a file.
class RecorderHome {
 public:
  RecorderHome() {
    home_.WriteFile("record",
                    "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done > " + Output() + "\n");
    chmod(Recorder().c_str(), 0755);
    home_.WriteFile("system", "");
  }
  std::string Recorder() const { return home_.path() + "/record"; }
  std::string Output() const { return home_.path() + "/argv"; }
  // A file that a command smuggled in through the user ID would make.
  std::string Planted() const { return home_.path() + "/planted"; }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  // The arguments the recorder received in its last run; nullopt when it did not run.
  std::optional<std::vector<std::string>> Recorded() const {
    if (!Exists(Output())) return std::nullopt;
    const std::string text = testsupport::ReadFile(Output());
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
      words.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return words;
  }

  void WriteConfig(const std::string& text) const {
    home_.WriteFile(".ssh/config", text);
    chmod((home_.sshDirectory() + "/config").c_str(), 0600);
    unlink(Output().c_str());
  }

  ReturnCode Read(const std::string& host, const std::string& user,
                  HostConfiguration* configuration) const {
    ConfigurationRequest request;
    request.host = host;
    request.user = user;
    request.sshDirectory = home_.sshDirectory();
    request.systemFile = home_.path() + "/system";
    return ReadHostConfiguration(
        request, std::chrono::steady_clock::now() + std::chrono::seconds(30), configuration);
  }

  // Reads the configuration and runs its proxy command as a connection would, until the command
  // has ended (its end of the connection closes).
  ReturnCode RunProxy(const std::string& host, const std::string& user) const {
    HostConfiguration configuration;
    ReturnCode code = Read(host, user, &configuration);
    if (code != kOk) return code;
    int fd = -1;
    ProxyPointer proxy;
    code = StartProxy(configuration, {user, home_.sshDirectory()}, Deadline(30), &fd, &proxy);
    if (code != kOk) return code;
    for (;;) {
      pollfd entry = {fd, POLLIN, 0};
      if (poll(&entry, 1, 30000) != 1) break;
      char byte;
      if (read(fd, &byte, 1) <= 0) break;
    }
    close(fd);
    return kOk;
  }

  const testsupport::TempHome& home() const { return home_; }

 private:
  testsupport::TempHome home_;
};

// The user IDs and names of the table, each with why it is there.
struct Input {
  std::string text;
  const char* why;
};

std::vector<Input> Users(const RecorderHome& home) {
  return {
      {"alice", "a plain name"},
      {"backup \\-oProxyCommand=touch\\ " + home.Planted(),
       "a backslash would hide the blank from a plain-word check"},
      {"$HOME", "a variable"},
      {"~root", "a home directory"},
      {"a*", "a pattern"},
      {"x #", "a comment"},
      {"a b", "a blank"},
      {"DOMAIN\\user", "a backslash"},
      {"it's", "a single quote"},
      {"say \"hi\"", "double quotes"},
      {"$(touch " + home.Planted() + ")", "a command substitution"},
      {"`touch " + home.Planted() + "`", "backquotes"},
      {"a;touch " + home.Planted(), "a ';'"},
      {"alice\\", "a backslash at the end"},
      {"a -x", "a '-' after a blank, inside the one word"},
      {"{a,b}", "a brace list"},
      {"x=y", "an assignment"},
      {"!1", "a history mark"},
  };
}

const char* const kHosts[] = {"web-1.example", "10.0.0.1", "::1",
                              "fe80::1%eth0",  "[::1]",    "a$(id)"};

// Where an escape stands, and what the command gets for a value there.
struct Context {
  const char* why;
  const char* words;  // after the recorder; %v stands for the escape being tried
  std::vector<std::string> (*expected)(const std::string& value);
  bool matchExec;  // whether a Match exec command can hold it (its line has no '"' inside)
};

std::string Replaced(std::string text, const std::string& value) {
  for (size_t at = text.find("%v"); at != std::string::npos; at = text.find("%v", at)) {
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

const Context kContexts[] = {
    {"bare, as an option's argument", "-l %v -p 22 x",
     [](const std::string& v) {
       return std::vector<std::string>{"-l", v, "-p", "22", "x"};
     },
     true},
    {"bare, glued to text", "-l%v %v@h",
     [](const std::string& v) {
       return std::vector<std::string>{"-l" + v, v + "@h"};
     },
     true},
    {"inside single quotes", "'%v' 'a%v b'",
     [](const std::string& v) {
       return std::vector<std::string>{v, "a" + v + " b"};
     },
     true},
    {"inside double quotes", "\"%v\" \"<%v> $0\"",
     [](const std::string& v) {
       return std::vector<std::string>{v, "<" + v + "> /bin/sh"};
     },
     false},
    {"after a tilde", "~%v", [](const std::string& v) { return std::vector<std::string>{"~" + v}; },
     true},
    {"in all three quotings at once", "x\"%v\"'%v'%v",
     [](const std::string& v) { return std::vector<std::string>{"x" + v + v + v}; }, false},
};

class CallerInput : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* shell = getenv("SHELL");
    if (shell != nullptr) savedShell_ = shell;
    setenv("SHELL", "/bin/sh", 1);
  }
  void TearDown() override {
    if (savedShell_.has_value()) {
      setenv("SHELL", savedShell_->c_str(), 1);
    } else {
      unsetenv("SHELL");
    }
  }
  std::optional<std::string> savedShell_;
};

TEST_F(CallerInput, ReachesAProxyCommandAsExactlyItsTextInEveryQuoting) {
  RecorderHome home;
  for (const Context& context : kContexts) {
    for (const Input& user : Users(home)) {
      home.WriteConfig("ProxyCommand " + home.Recorder() + " " + Replaced(context.words, "%r") +
                       "\n");
      const std::string row = std::string(context.why) + ", " + user.why + ": " + user.text;
      ASSERT_EQ(home.RunProxy("a", user.text), kOk) << row;
      EXPECT_EQ(home.Recorded(), context.expected(user.text)) << row;
      EXPECT_FALSE(home.Exists(home.Planted())) << row << ": the user ID ran as a command";
    }
    for (const char* host : kHosts) {
      home.WriteConfig("ProxyCommand " + home.Recorder() + " " + Replaced(context.words, "%n") +
                       "\n");
      ASSERT_EQ(home.RunProxy(host, "alice"), kOk) << context.why << ": " << host;
      EXPECT_EQ(home.Recorded(), context.expected(host)) << context.why << ": " << host;
    }
  }
}

// The issue's own example: a jump ssh's command line, with a recorder in place of ssh.
TEST_F(CallerInput, AJumpCommandLineGetsTheUserIdAsOneArgument) {
  RecorderHome home;
  home.WriteConfig("ProxyCommand " + home.Recorder() + " -l %r -p 22 -W %h:%p jumphost\n");
  const std::string user = "backup \\-oProxyCommand=touch\\ " + home.Planted();
  ASSERT_EQ(home.RunProxy("target", user), kOk);
  EXPECT_EQ(home.Recorded(),
            (std::vector<std::string>{"-l", user, "-p", "22", "-W", "target:22", "jumphost"}));
  EXPECT_FALSE(home.Exists(home.Planted()));
}

TEST_F(CallerInput, ReachesAMatchExecCommandAsExactlyItsText) {
  RecorderHome home;
  for (const Context& context : kContexts) {
    if (!context.matchExec) continue;
    for (const Input& user : Users(home)) {
      home.WriteConfig("Match exec \"" + home.Recorder() + " " + Replaced(context.words, "%r") +
                       "\"\n");
      const std::string row = std::string(context.why) + ", " + user.why + ": " + user.text;
      HostConfiguration configuration;
      ASSERT_EQ(home.Read("a", user.text, &configuration), kOk) << row;
      EXPECT_EQ(home.Recorded(), context.expected(user.text)) << row;
      EXPECT_FALSE(home.Exists(home.Planted())) << row << ": the user ID ran as a command";
    }
    for (const char* host : kHosts) {
      home.WriteConfig("Match exec \"" + home.Recorder() + " " + Replaced(context.words, "%n") +
                       "\"\n");
      HostConfiguration configuration;
      ASSERT_EQ(home.Read(host, "alice", &configuration), kOk) << context.why << ": " << host;
      EXPECT_EQ(home.Recorded(), context.expected(host)) << context.why << ": " << host;
    }
  }
}

// What no quoting can make the shell receive exactly is refused (4001), and nothing runs.
TEST_F(CallerInput, ThatNoQuotingKeepsExactIsRefusedBeforeAnythingRuns) {
  const struct {
    const char* words;  // after the recorder
    const char* user;
    const char* why;
  } rows[] = {
      {"%r", "-oProxyCommand=x", "a leading '-' would read as an option"},
      {"%r@h", "-alice", "a leading '-', glued"},
      {"%r", "a\nb", "a line end"},
      {"%r", "a\tb", "a tab"},
      {"%r", "a\x7f", "a DEL"},
      {"$%r", "HOME", "right after a '$'"},
      {"\"$%r\"", "HOME", "right after a '$' in double quotes"},
      {"\\%r", "'x", "right after a backslash"},
      {"$'%r'", "a\\nb", "inside $'...', where backslashes are escapes"},
      {"$(echo %r)", "alice", "inside a command substitution"},
      {"\"$(echo %r)\"", "alice", "inside a command substitution in double quotes"},
      {"`echo %r`", "alice", "inside backquotes"},
      {"${X:-%r}", "alice", "inside ${...}"},
      {"$(case x in x) echo;; esac) %r", "alice",
       "after a ')' that may have closed a substitution early"},
  };
  RecorderHome home;
  for (const auto& row : rows) {
    home.WriteConfig("ProxyCommand " + home.Recorder() + " " + row.words + "\n");
    EXPECT_EQ(home.RunProxy("a", row.user), kConfigurationError) << "ProxyCommand, " << row.why;
    EXPECT_EQ(home.Recorded(), std::nullopt) << "ProxyCommand, " << row.why;
    if (std::string(row.words).find('"') != std::string::npos) continue;
    home.WriteConfig("Match exec \"" + home.Recorder() + " " + row.words + "\"\n");
    HostConfiguration configuration;
    EXPECT_EQ(home.Read("a", row.user, &configuration), kConfigurationError)
        << "Match exec, " << row.why;
    EXPECT_EQ(home.Recorded(), std::nullopt) << "Match exec, " << row.why;
  }
}

// A comment, and text after a value that closes what it opened, leave the command as it was.
TEST_F(CallerInput, LeavesTheRestOfTheCommandAsWritten) {
  RecorderHome home;
  home.WriteConfig("ProxyCommand " + home.Recorder() + " \"$(echo a)\" %r '$x' # it's %r $%r\n");
  ASSERT_EQ(home.RunProxy("a", "a b"), kOk);
  EXPECT_EQ(home.Recorded(), (std::vector<std::string>{"a", "a b", "$x"}));
}

// The shell that runs both kinds of command is found the same way: $SHELL, /bin/sh when it is
// unset or empty, and never one in the current directory.
TEST_F(CallerInput, BothKindsOfCommandRunInTheSameShell) {
  RecorderHome home;
  const std::string own = home.home().path() + "/own-shell";
  home.home().WriteFile("own-shell", "#!/bin/sh\nexec /bin/sh -c \"$2\" \"$0\"\n");
  chmod(own.c_str(), 0755);
  // A shell planted in the current directory, which must never run.
  home.home().WriteFile("sh", "#!/bin/sh\ntouch " + home.Planted() + "\n");
  chmod((home.home().path() + "/sh").c_str(), 0755);
  const struct {
    std::optional<std::string> shell;
    const char* expected;  // the shell's $0, or "refused"
  } rows[] = {
      {std::nullopt, "/bin/sh"}, {"", "/bin/sh"},     {own, own.c_str()},
      {"sh", "refused"},         {"./sh", "refused"}, {"bin/sh", "refused"},
  };
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(home.home().path().c_str()), 0);
  for (const auto& row : rows) {
    if (row.shell.has_value()) {
      setenv("SHELL", row.shell->c_str(), 1);
    } else {
      unsetenv("SHELL");
    }
    const std::string name = row.shell.value_or("unset");
    home.WriteConfig("ProxyCommand " + home.Recorder() + " $0\n");
    ReturnCode code = home.RunProxy("a", "alice");
    std::optional<std::vector<std::string>> recorded = home.Recorded();
    EXPECT_EQ(code == kOk && recorded.has_value() ? recorded->at(0) : "refused", row.expected)
        << "ProxyCommand, SHELL=" << name;
    if (code != kOk) {
      EXPECT_EQ(code, kConfigurationError) << name;
    }
    home.WriteConfig("Match exec \"" + home.Recorder() + " $0\"\n");
    HostConfiguration configuration;
    code = home.Read("a", "alice", &configuration);
    recorded = home.Recorded();
    EXPECT_EQ(code == kOk && recorded.has_value() ? recorded->at(0) : "refused", row.expected)
        << "Match exec, SHELL=" << name;
    if (code != kOk) {
      EXPECT_EQ(code, kConfigurationError) << name;
    }
    EXPECT_FALSE(home.Exists(home.Planted())) << "the shell in the current directory ran";
  }
  ASSERT_EQ(chdir(here), 0);
}

}  // namespace
}  // namespace sshclient
