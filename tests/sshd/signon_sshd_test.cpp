// karsode against OpenSSH's sshd with sign-on limits: one counted attempt per run, by a method the
// host offers, and a host that hangs up on a failed attempt refuses at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sshd/sshd_fixture.h"

namespace {

using namespace sshdtest;

TEST(SshdSignOnLimitTest, OneAttemptByAMethodTheHostOffers) {
  const std::vector<std::string> oneTry = {"--config-line", "MaxAuthTries 1"};
  const std::vector<std::string> keyboardOnly = {
      "--config-line", "MaxAuthTries 1",
      "--config-line", "PasswordAuthentication no",
      "--config-line", "KbdInteractiveAuthentication yes"};
  const struct {
    std::vector<std::string> options;
    bool rightPassword;
    const char* out;
    const char* why;
  } rows[] = {
      // sshd hangs up (DISCONNECT) instead of answering the attempt that uses up the limit; that
      // used to wait out the whole set-up limit and read as a network fault.
      {oneTry, false, kWrongPasswordLine, "one try, wrong password: refused at once"},
      {oneTry, true, "Command ran successfully", "one try, right password"},
      // A blind password request would be the one counted attempt, and refused.
      {keyboardOnly, true, "Command ran successfully",
       "keyboard-interactive only, one try, right password"},
      {keyboardOnly, false, kWrongPasswordLine,
       "keyboard-interactive only, one try, wrong password"},
  };
  for (const auto& row : rows) {
    auto sshd = StartSshd(row.options);
    if (!sshd->skipReason.empty()) GTEST_SKIP() << sshd->skipReason;
    ASSERT_TRUE(sshd->error.empty()) << sshd->error;
    TempHome home;
    home.TrustHost(sshd->KnownHostsLine());
    ProcessResult result =
        RunKarsode(home, "true", "127.0.0.1:" + sshd->Port(), sshd->User(),
                   row.rightPassword ? sshd->Password() : sshd->Password() + "x", 40);
    EXPECT_EQ(result.out, row.out) << row.why;
    EXPECT_EQ(result.exitStatus, std::string(row.out) == kWrongPasswordLine ? 4 : 0) << row.why;
    EXPECT_EQ(result.err, "") << row.why;
    // A hang-up that went unnoticed would end at the set-up limit as a communications error
    // (4019), which the report above tells apart.
    EXPECT_FALSE(result.timedOut) << row.why;
  }
}

TEST(SshdSignOnLimitTest, ExpiredPasswordOverThePasswordMethodSignsOnAndTheSessionSaysSo) {
  // sshd takes an expired password by the password method and then refuses the command in the
  // session: the run reports how the command ended, not a sign-on refusal.
  START_SSHD(sshd, {"--config-line", "MaxAuthTries 1"});
  TempHome home;
  home.TrustHost(sshd->KnownHostsLine());
  ASSERT_EQ(RunProcess({"/usr/bin/chage", "-d", "0", sshd->User()}).exitStatus, 0);
  ProcessResult result =
      RunKarsode(home, "true", "127.0.0.1:" + sshd->Port(), sshd->User(), sshd->Password(), 40);
  EXPECT_EQ(result.out.rfind("Run Command failed with return code 6013\n", 0), 0U) << result.out;
  EXPECT_EQ(result.exitStatus, 4);
}

}  // namespace
