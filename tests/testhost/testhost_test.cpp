// The test host itself, checked with OpenSSH's ssh client, so that a fault in the host cannot hide
// behind a matching fault in karsode's client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace testhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const SshPath = "/usr/bin/ssh";

struct SshCase {
  const char* name;
  const char* auth;
  const char* fault;
  const char* command;
  const char* input;
  bool rightPassword;
  int exitStatus;
  const char* out;
  // A part of what ssh writes on its standard error, where its wording is certain.
  const char* err;
  // What the host logged of the fault it acted out, when it has one.
  const char* faultLog;
};

void PrintTo(const SshCase& row, std::ostream* out) { *out << row.name; }

class HostWithOpenSsh : public ::testing::TestWithParam<SshCase> {};

TEST_P(HostWithOpenSsh, Behaves) {
  if (access(SshPath, X_OK) != 0) GTEST_SKIP() << "OpenSSH's ssh client is not installed";
  const SshCase& c = GetParam();
  HostOptions options;
  options.auth = c.auth;
  options.fault = c.fault;
  TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());
  // ssh asks this program for the password instead of a terminal.
  std::string password = c.rightPassword ? host.password() : host.password() + "x";
  home.WriteFile("askpass", "#!/bin/sh\necho '" + password + "'\n");
  chmod((home.path() + "/askpass").c_str(), 0700);

  std::string method = std::string(c.auth) == "keyboard-interactive" ? c.auth : "password";
  testsupport::ProcessOptions run;
  run.environment = {{"HOME", home.path()},
                     {"SSH_ASKPASS", home.path() + "/askpass"},
                     {"SSH_ASKPASS_REQUIRE", "force"},
                     {"DISPLAY", ""},
                     {"SSH_AUTH_SOCK", ""}};
  run.input = c.input;
  run.timeoutSeconds = 30;
  // ssh finds its own files through the passwd entry, not HOME: every one of them is named here,
  // so that it reads nothing from the real user's ~/.ssh.
  testsupport::ProcessResult r =
      testsupport::RunProcess({SshPath,
                               "-F",
                               "/dev/null",
                               "-o",
                               "UserKnownHostsFile=" + home.knownHostsPath(),
                               "-o",
                               "GlobalKnownHostsFile=/dev/null",
                               "-o",
                               "StrictHostKeyChecking=yes",
                               "-o",
                               "PubkeyAuthentication=no",
                               "-o",
                               "IdentityFile=none",
                               "-o",
                               "IdentitiesOnly=yes",
                               "-o",
                               "PreferredAuthentications=" + method,
                               "-o",
                               "NumberOfPasswordPrompts=1",
                               "-p",
                               std::to_string(host.port()),
                               host.user() + "@127.0.0.1",
                               c.command},
                              run);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_THAT(r.err, HasSubstr(c.err));
  EXPECT_EQ(host.faultLog(), c.faultLog);

  std::string log = host.authLog();
  EXPECT_THAT(log, HasSubstr("method=" + method + " user=" + host.user() +
                             " password_received=yes password_matched=" +
                             (c.rightPassword ? "yes" : "no")));
  EXPECT_THAT(log, Not(HasSubstr(host.password()))) << "auth.log must never hold the password";
}

INSTANTIATE_TEST_SUITE_P(
    TestHost, HostWithOpenSsh,
    ::testing::Values(
        // Both streams and the exit status come back.
        SshCase{"RelaysOutputAndStatus", "password", "", "echo out; echo err >&2; exit 5", "", true,
                5, "out\n", "err\n", ""},
        // Input reaches the command, and its end ends the command.
        SshCase{"RelaysInputAndItsEnd", "password", "", "cat; echo done", "hello\n", true, 0,
                "hello\ndone\n", "", ""},
        SshCase{"KeyboardInteractive", "keyboard-interactive", "", "echo signed on", "", true, 0,
                "signed on\n", "", ""},
        SshCase{"WrongPassword", "password", "", "echo never", "", false, 255, "",
                "Permission denied", ""},
        // ssh ends with 255 when the command was ended by a signal or its channel could not run.
        SshCase{"ExitSignal", "password", "exit-signal", "echo out", "", true, 255, "out\n", "",
                ""},
        SshCase{"ChannelProhibited", "password", "channel-prohibited", "true", "", true, 255, "",
                "administratively prohibited", ""},
        SshCase{"ExecRefused", "password", "exec-refused", "true", "", true, 255, "",
                "exec request failed", ""},
        // ssh words the end as "closed by remote host" or as a broken pipe, as the race goes:
        // what counts is that the host dropped the connection once the output was out.
        SshCase{"DropMidCommand", "password", "drop-mid-command", "echo started; sleep 30", "",
                true, 255, "started\n", "", "dropped after output\n"}),
    [](const ::testing::TestParamInfo<SshCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace testhost
