// karsode against OpenSSH's sshd with sign-on limits: one counted attempt per run, by a method the
// host offers, and a host that hangs up on a failed attempt refuses at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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

// A local account of the given name and password for one test, made with the names Debian's
// useradd takes only with --badname; removed when it goes.
class Account {
 public:
  Account(const std::string& name, const std::string& password) : name_(name) {
    made_ = AccountTool({"/usr/sbin/useradd", "--badname", "--no-create-home", "--home-dir", "/",
                         "--shell", "/bin/sh", "--no-user-group", "--gid", "nogroup", "--comment",
                         "karsode user-name test", name});
    if (made_) set_ = AccountTool({"/usr/sbin/chpasswd"}, name + ":" + password + "\n");
  }
  ~Account() {
    if (made_) AccountTool({"/usr/sbin/userdel", "--force", name_});
  }
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;
  bool ready() const { return made_ && set_; }

 private:
  // Runs an account tool with `input` as its standard input, in turn with the sshd fixtures of
  // every suite on the machine (they share this lock); tried again, with its whole input, while
  // something else holds /etc/passwd or /etc/shadow.
  static bool AccountTool(const std::vector<std::string>& tool, const std::string& input = "") {
    std::vector<std::string> argv = {"/usr/bin/flock", "-w", "120",
                                     "/run/lock/karsode-sshd-fixture.accounts"};
    argv.insert(argv.end(), tool.begin(), tool.end());
    ProcessOptions options;
    options.input = input;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (RunProcess(argv, options).exitStatus == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string name_;
  bool made_ = false;
  bool set_ = false;
};

// sshd signs on accounts whose names libssh's user option refuses, such as a domain account or
// a machine account: karsode sends the name as given, by either method.
TEST(SshdSignOnTest, UserNamesThatLibsshRefusesAsAnOption) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to add accounts";
  const std::string id = std::to_string(getpid());
  const std::string password = "Pw-user-names-" + id;
  for (const std::string& name : {"KD\\kd" + id, "kd" + id + "$"}) {
    Account account(name, password);
    ASSERT_TRUE(account.ready()) << name;
    for (const char* method : {"PasswordAuthentication", "KbdInteractiveAuthentication"}) {
      const std::string other = std::string(method) == "PasswordAuthentication"
                                    ? "KbdInteractiveAuthentication"
                                    : "PasswordAuthentication";
      START_SSHD(sshd, {"--config-line", "AllowUsers " + name, "--config-line", other + " no"});
      TempHome home;
      home.AddKnownHost("[127.0.0.1]:" + sshd->Port(), sshd->env.at("SSHD_HOSTKEY_PUB"));
      ProcessResult result =
          RunKarsode(home, "true", "127.0.0.1:" + sshd->Port(), name, password, 40);
      EXPECT_EQ(result.out, "Command ran successfully") << name << " by " << method;
      EXPECT_EQ(result.exitStatus, 0) << name << " by " << method;
    }
  }
}

}  // namespace
