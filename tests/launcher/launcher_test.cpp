// karsode's launcher, run as a process: what the other processes of karsode's own user can see of
// a run (the process list, the memory, a core file, ptrace), what the launcher needs to start, and
// how it fails when its program cannot be loaded.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/karsode_run.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace {

using testing::HasSubstr;

// The sanitizer build (the asan preset), whose karsode carries AddressSanitizer's runtime.
#if defined(__SANITIZE_ADDRESS__)
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif

// Who runs karsode and the probes: nobody when the test runs as root (root may read any process),
// the test's own user otherwise.
struct Account {
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

Account TheAccount() {
  Account account;
  account.uid = getuid();
  account.gid = getgid();
  if (geteuid() != 0) return account;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return account;
  account.switchUser = true;
  account.uid = nobody->pw_uid;
  account.gid = nobody->pw_gid;
  return account;
}

// In a child that has just been forked: becomes the account, or ends.
void BecomeAccount(const Account& account) {
  if (!account.switchUser) return;
  if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) {
    _exit(120);
  }
}

// A folder that belongs to the account: karsode's home and working folder.
class AccountFolder {
 public:
  explicit AccountFolder(const Account& account) {
    char pattern[] = "/tmp/karsode-launcher-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
    if (!path_.empty() && account.switchUser) {
      if (chown(path_.c_str(), account.uid, account.gid) != 0) path_.clear();
    }
  }
  ~AccountFolder() {
    if (!path_.empty()) testsupport::RemoveTree(path_);
  }
  AccountFolder(const AccountFolder&) = delete;
  AccountFolder& operator=(const AccountFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A listener on loopback that takes the connection and never says a word: karsode waits there for
// the banner, in the middle of its set-up, with the password in hand.
class SilentHost {
 public:
  SilentHost() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentHost() {
    if (accepted_ >= 0) close(accepted_);
    if (listener_ >= 0) close(listener_);
  }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  int port() const { return port_; }
  std::string system() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits (up to the bound of karsode's set-up) for karsode to connect.
  bool WaitForConnection() {
    pollfd ready = {listener_, POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) return false;
    accepted_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted_ >= 0;
  }

 private:
  int listener_ = -1;
  int accepted_ = -1;
  int port_ = 0;
};

// Starts `argv` as the account in `folder` (its home and working folder), with standard input,
// output and error on /dev/null; with `unlimitedCore`, the core file size limit raised first.
pid_t StartAs(const Account& account, const std::vector<std::string>& argv,
              const std::string& folder, bool unlimitedCore, bool noMemoryLock = false) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (unlimitedCore) {
    rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0) _exit(121);
  }
  if (noMemoryLock) {
    rlimit none = {0, 0};
    if (setrlimit(RLIMIT_MEMLOCK, &none) != 0) _exit(121);
  }
  int devNull = open("/dev/null", O_RDWR);
  if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 || dup2(devNull, 2) < 0) {
    _exit(122);
  }
  if (chdir(folder.c_str()) != 0) _exit(123);
  BecomeAccount(account);
  setenv("HOME", folder.c_str(), 1);
  setenv("TMPDIR", folder.c_str(), 1);
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  execv(pointers[0], pointers.data());
  _exit(127);
}

// Runs `probe` in a child process as the account and answers what it answered (0 to 119).
int ProbeAs(const Account& account, const std::function<int()>& probe) {
  pid_t pid = fork();
  if (pid == 0) {
    BecomeAccount(account);
    _exit(probe());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// 0 when the file opens for reading, else the errno.
int OpenError(const std::string& path) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  close(descriptor);
  return 0;
}

// 0 when ptrace may attach to the process (it is let go again at once), else the errno.
int AttachError(pid_t pid) {
  if (ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) return errno;
  waitpid(pid, nullptr, 0);
  ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  return 0;
}

// Waits (up to 10 s) for the process to have run its exec of `program`: until then it is a copy
// of this test, perhaps not yet the account's.
bool WaitForExec(pid_t pid, const std::string& program) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  for (int i = 0; i < 10000; ++i) {
    if (testsupport::ReadFile(path).rfind(program + '\0', 0) == 0) return true;
    usleep(1000);
  }
  return false;
}

void EndProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A process of the account's that nobody made undumpable, to show that the probes can succeed.
class Bystander {
 public:
  Bystander(const Account& account, const std::string& folder)
      : pid_(StartAs(account, {"/bin/sleep", "120"}, folder, false)) {
    if (pid_ > 0 && !WaitForExec(pid_, "/bin/sleep")) {
      EndProcess(pid_);
      pid_ = -1;
    }
  }
  ~Bystander() { EndProcess(pid_); }
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

class LauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    account_ = TheAccount();
    if (account_.uid == 0) GTEST_SKIP() << "runs as root and there is no user nobody to be";
    ASSERT_FALSE(folder_.path().empty()) << "no folder for the account";
    ASSERT_GT(host_.port(), 0) << "no listener on loopback";
  }

  Account account_;
  AccountFolder folder_{TheAccount()};
  SilentHost host_;
};

TEST_F(LauncherTest, ProcessListShowsThePasswordOnlyAsNulBytesAndTheOtherArgumentsAsGiven) {
  const std::string password = "launcher-password-" + std::to_string(getpid());
  pid_t pid = StartAs(account_, {KARSODE_PATH, "uname -a", host_.system(), "someone", password},
                      folder_.path(), false);
  ASSERT_GT(pid, 0);
  bool connected = host_.WaitForConnection();
  std::string cmdline = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  EndProcess(pid);

  ASSERT_TRUE(connected) << "karsode never connected";
  std::string expected = std::string(KARSODE_PATH) + '\0' + "uname -a" + '\0' + host_.system() +
                         '\0' + "someone" + '\0' + std::string(password.size(), '\0') + '\0';
  EXPECT_EQ(cmdline, expected);
}

// What another process of the same user may do to a running karsode, next to what it may do to a
// process of that user that nobody made undumpable.
TEST_F(LauncherTest, OtherProcessesOfTheSameUserCanNeitherReadNorTraceARun) {
  pid_t pid = StartAs(account_, {KARSODE_PATH, "true", host_.system(), "someone", "secret"},
                      folder_.path(), false);
  ASSERT_GT(pid, 0);
  Bystander bystander(account_, folder_.path());
  ASSERT_GT(bystander.pid(), 0);
  ASSERT_TRUE(host_.WaitForConnection()) << "karsode never connected";

  struct Row {
    const char* what;
    std::function<int(pid_t)> probe;
    int refusal;
  };
  const Row rows[] = {
      {"read its memory", [](pid_t p) { return OpenError("/proc/" + std::to_string(p) + "/mem"); },
       EACCES},
      {"read its environment",
       [](pid_t p) { return OpenError("/proc/" + std::to_string(p) + "/environ"); }, EACCES},
      {"read its memory map",
       [](pid_t p) { return OpenError("/proc/" + std::to_string(p) + "/maps"); }, EACCES},
      {"attach with ptrace", [](pid_t p) { return AttachError(p); }, EPERM},
  };
  for (const Row& row : rows) {
    int bystanderAnswer = ProbeAs(account_, [&] { return row.probe(bystander.pid()); });
    int karsodeAnswer = ProbeAs(account_, [&] { return row.probe(pid); });
    EXPECT_EQ(bystanderAnswer, 0) << row.what << ": the same probe on an ordinary process";
    EXPECT_EQ(karsodeAnswer, row.refusal) << row.what << " (errno " << karsodeAnswer << ")";
  }
  // The core file size limit is 0 for karsode whatever it was given; only the soft limit, so
  // that what karsode starts may raise it again.
  std::string limits = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/limits");
  EXPECT_THAT(limits, testing::ContainsRegex("Max core file size +0 +"));
  EndProcess(pid);
}

// The memory regions of the process whose flags (in /proc/PID/smaps) include every one of `flags`.
int RegionsFlagged(pid_t pid, const std::vector<std::string>& flags) {
  std::string smaps = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/smaps");
  int regions = 0;
  size_t at = 0;
  while ((at = smaps.find("VmFlags:", at)) != std::string::npos) {
    size_t end = smaps.find('\n', at);
    std::string line = " " + smaps.substr(at + 8, end - at - 8) + " ";
    bool all = true;
    for (const std::string& flag : flags)
      all = all && line.find(" " + flag + " ") != std::string::npos;
    if (all) ++regions;
    at = end;
  }
  return regions;
}

// While karsode holds the password in set-up: the memory that holds it is locked (lo) and left out
// of core dumps (dd). Where the memory lock limit is 0, the run goes on all the same.
TEST_F(LauncherTest, ThePasswordsMemoryIsLockedWhereTheLimitAllowsAndTheRunGoesOnWhereNot) {
  if (!account_.switchUser) GTEST_SKIP() << "reads another user's /proc/PID/smaps: needs root";
  for (bool noMemoryLock : {false, true}) {
    SilentHost host;
    pid_t pid = StartAs(account_, {KARSODE_PATH, "true", host.system(), "someone", "secret"},
                        folder_.path(), false, noMemoryLock);
    ASSERT_GT(pid, 0);
    bool connected = host.WaitForConnection();
    int lockedAndUndumped = RegionsFlagged(pid, {"lo", "dd"});
    int undumped = RegionsFlagged(pid, {"dd"});
    EndProcess(pid);
    ASSERT_TRUE(connected) << "karsode never connected, memory lock limit 0: " << noMemoryLock;
    if (noMemoryLock) {
      EXPECT_EQ(lockedAndUndumped, 0);
      EXPECT_GT(undumped, 0);
    } else if (kSanitized) {
      // AddressSanitizer makes mlock a call that does nothing.
      EXPECT_GT(undumped, 0);
    } else {
      EXPECT_GT(lockedAndUndumped, 0);
    }
  }
}

// A crash in the middle of set-up, with the password in memory, with the core size limit raised
// and the kernel writing cores into the working folder: no core file. A bystander killed the same
// way shows that the machine would have written one.
TEST_F(LauncherTest, ACrashDuringSetUpLeavesNoCoreFile) {
  std::string pattern = testsupport::ReadFile("/proc/sys/kernel/core_pattern");
  if (pattern.rfind("core", 0) != 0) {
    GTEST_SKIP() << "the kernel writes cores elsewhere (core_pattern " << pattern << ")";
  }
  for (int signal : {SIGABRT, SIGSEGV}) {
    std::string folder = folder_.path() + "/" + std::to_string(signal);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (account_.switchUser) {
      ASSERT_EQ(chown(folder.c_str(), account_.uid, account_.gid), 0);
    }

    pid_t bystander = StartAs(account_, {"/bin/sleep", "120"}, folder, true);
    ASSERT_GT(bystander, 0);
    ASSERT_TRUE(WaitForExec(bystander, "/bin/sleep"));
    kill(bystander, signal);
    int bystanderStatus = 0;
    waitpid(bystander, &bystanderStatus, 0);
    if (!WCOREDUMP(bystanderStatus)) GTEST_SKIP() << "this machine writes no core files here";
    testsupport::RemoveTree(folder);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (account_.switchUser) {
      ASSERT_EQ(chown(folder.c_str(), account_.uid, account_.gid), 0);
    }

    SilentHost host;
    pid_t pid =
        StartAs(account_, {KARSODE_PATH, "true", host.system(), "someone", "secret"}, folder, true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(host.WaitForConnection()) << "karsode never connected";
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    // AddressSanitizer catches SIGSEGV itself, reports it and exits.
    if (!kSanitized) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal);
    }
    EXPECT_FALSE(WCOREDUMP(status)) << strsignal(signal);
    EXPECT_EQ(access((folder + "/core").c_str(), F_OK), -1) << strsignal(signal);
  }
}

// The jump ssh is another process of the same user, and reads the configuration karsode made for
// it: not through karsode's own descriptors, which an undumpable karsode keeps from it. It gets as
// far as connecting to the jump host.
TEST_F(LauncherTest, TheJumpSshReadsItsConfiguration) {
  const std::string sshDirectory = folder_.path() + "/.ssh";
  ASSERT_EQ(mkdir(sshDirectory.c_str(), 0700), 0);
  testsupport::WriteText(
      sshDirectory + "/config",
      "Host target\n  HostName 127.0.0.1\n  Port 9\n  ProxyJump jumper@" + host_.system() + "\n");
  ASSERT_EQ(chmod((sshDirectory + "/config").c_str(), 0600), 0);
  if (account_.switchUser) {
    ASSERT_EQ(chown(sshDirectory.c_str(), account_.uid, account_.gid), 0);
    ASSERT_EQ(chown((sshDirectory + "/config").c_str(), account_.uid, account_.gid), 0);
  }
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ssh";

  pid_t pid = StartAs(account_, {KARSODE_PATH, "true", "target", "someone", "secret"},
                      folder_.path(), false);
  ASSERT_GT(pid, 0);
  bool connected = host_.WaitForConnection();
  // Stopped as a scheduler stops it: the file goes with the proxy.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(connected) << "the jump ssh never connected to the jump host";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
  std::string left;
  if (DIR* folder = opendir(folder_.path().c_str())) {
    while (const dirent* entry = readdir(folder)) {
      if (std::string(entry->d_name).rfind("karsode-jump-", 0) == 0) left += entry->d_name;
    }
    closedir(folder);
  }
  EXPECT_EQ(left, "") << "the jump ssh's configuration was left behind";
}

TEST(LauncherFilesTest, TheExecutableNeedsOnlyTheCLibraryAndCopiesNoneOfItsData) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer build's launcher carries the sanitizers' runtime";
  testsupport::ProcessResult dynamic =
      testsupport::RunProcess({"/usr/bin/readelf", "-d", KARSODE_PATH});
  if (dynamic.exitStatus == -1 && dynamic.err.find("readelf") != std::string::npos) {
    GTEST_SKIP() << "no readelf";
  }
  ASSERT_EQ(dynamic.exitStatus, 0) << dynamic.err;
  std::vector<std::string> needed;
  size_t at = 0;
  while ((at = dynamic.out.find("Shared library: [", at)) != std::string::npos) {
    at += 17;
    needed.push_back(dynamic.out.substr(at, dynamic.out.find(']', at) - at));
  }
  std::vector<std::string> others;
  for (const std::string& name : needed) {
    if (name != "libc.so.6") others.push_back(name);
  }
  EXPECT_THAT(needed, testing::Contains("libc.so.6"));
  EXPECT_THAT(others, testing::IsEmpty());

  // The program's libraries look their symbols up in their own group first: a copy of the C
  // library's data in the launcher (a copy relocation) would leave them another variable than the
  // launcher and the C library use.
  testsupport::ProcessResult relocations =
      testsupport::RunProcess({"/usr/bin/readelf", "-rW", KARSODE_PATH});
  ASSERT_EQ(relocations.exitStatus, 0) << relocations.err;
  EXPECT_THAT(relocations.out, testing::Not(HasSubstr("_COPY")));
}

// The launcher alone, without the program beside it: it says so as the system loader would, and
// the password is gone from its command line all the same.
TEST(LauncherFilesTest, WithoutItsProgramItSaysWhyAndExitsAsTheLoaderDoes) {
  testsupport::TempHome folder;
  std::string copy = folder.path() + "/karsode";
  testsupport::WriteText(copy, testsupport::ReadFile(KARSODE_PATH));
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);

  testsupport::ProcessResult result =
      testsupport::RunKarsode(folder, "true", "127.0.0.1:9", "someone", "secret", 60, {});
  testsupport::ProcessResult alone =
      testsupport::RunProcess({copy, "true", "127.0.0.1:9", "someone", "secret"});

  EXPECT_EQ(alone.exitStatus, 127);
  EXPECT_EQ(alone.out, "");
  EXPECT_THAT(alone.err, HasSubstr("karsode: error while loading shared libraries: "));
  EXPECT_THAT(alone.err, HasSubstr("karsode.so"));
  EXPECT_THAT(alone.err, testing::Not(HasSubstr("secret")));
  // The built one, beside its program, runs.
  EXPECT_EQ(result.exitStatus, 4) << result.out;
}

}  // namespace
