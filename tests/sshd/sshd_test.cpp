// karsode, run as a process, against OpenSSH's sshd on loopback: started for each test by the
// sshd fixture with its own host key and throwaway account; skipped when the fixture cannot run.
// The host-key and run-outcome tables run against sshd and the test host alike
// (tests/testhost/both_hosts_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sshd/sshd_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace sshdtest;

TEST_F(SshdTest, CommandLengthLimit) {
  // 32,768 bytes is the documented limit: the longest command runs, one byte more is refused.
  ProcessResult longest = Run("true" + std::string(32768 - 4, ' '));
  EXPECT_EQ(longest.out, "Command ran successfully");
  ProcessResult tooLong = Run("true" + std::string(32768 - 3, ' '));
  EXPECT_EQ(tooLong.out, "Run Command failed with return code 6016: Command string is too long.\n");
  EXPECT_EQ(tooLong.exitStatus, 4);
}

TEST_F(SshdTest, WrongPassword) {
  ProcessResult result =
      RunKarsode(home_, "true", System(), sshd_->User(), sshd_->Password() + "x");
  EXPECT_EQ(result.out, kWrongPasswordLine);
  EXPECT_EQ(result.exitStatus, 4);
}

TEST_F(SshdTest, ClosedPortAndUnresolvableName) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  // Bound but never listened on, for as long as the runs go: refused, and no one else's port.
  std::string closedPort = std::to_string(ntohs(address.sin_port));

  const char* notThere =
      "Connection attempt failed failed with return code 4012: Madrel system inactive or does "
      "not exist.\n";
  for (const std::string& system : {"127.0.0.1:" + closedPort, std::string("karsode.invalid"),
                                    std::string("no-such-host.invalid:22")}) {
    ProcessResult result = RunKarsode(home_, "true", system, sshd_->User(), sshd_->Password());
    EXPECT_EQ(result.out, notThere) << system;
    EXPECT_EQ(result.exitStatus, 4) << system;
  }
  close(probe);
}

TEST_F(SshdTest, HostAliasOfTheUserConfiguration) {
  home_.WriteFile(".ssh/config", "Host buildbox\n  HostName 127.0.0.1\n  Port " + sshd_->Port() +
                                     "\n  User somebody-else\n");
  ProcessResult result = RunKarsode(home_, "true", "buildbox", sshd_->User(), sshd_->Password());
  EXPECT_EQ(result.out, "Command ran successfully");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(SshdTest, ErrorOutputOfAHundredMegabytes) {
  // A million lines of 99 characters, then one more.
  ProcessResult result =
      Run("yes \"$(printf '%099d' 0)\" | head -c 100000000 >&2; echo last >&2; exit 1", 90);
  std::vector<std::string> lines;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1003U);
  EXPECT_EQ(lines[0], "Run Command failed with return code 6013");
  EXPECT_EQ(lines[1], "999001 earlier lines of error output were not kept.");
  EXPECT_EQ(lines[2], std::string(99, '0'));
  EXPECT_EQ(lines[1000], std::string(99, '0'));
  EXPECT_EQ(lines[1001], "last");
  EXPECT_EQ(lines[1002], "Command exited with status 1.");
  // Bounded memory: a generous bound, far below the size of the output. AddressSanitizer keeps
  // freed memory in quarantine, hundreds of MiB of it, so the figure means nothing there.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(result.peakRssKiB, 64 * 1024) << "peak RSS in KiB";
#endif
}

// How many readable memory regions of process `pid` contain `text`; -1 when they cannot be read.
// Regions of a gigabyte or more are skipped: they are AddressSanitizer's shadow, not data.
int RegionsHolding(pid_t pid, const std::string& text) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (!maps || memory < 0) return -1;
  const unsigned long kChunk = 1 << 20, kLargest = 1UL << 30;
  std::string window;
  std::vector<char> chunk(kChunk);
  int regions = 0;
  for (std::string line; std::getline(maps, line);) {
    // "BEGIN-END PERMISSIONS ...", the addresses in hexadecimal.
    char* rest = nullptr;
    unsigned long begin = strtoul(line.c_str(), &rest, 16);
    if (*rest != '-') continue;
    unsigned long end = strtoul(rest + 1, &rest, 16);
    if (*rest != ' ' || rest[1] != 'r' || end <= begin || end - begin >= kLargest) continue;
    if (line.find("[vvar]") != std::string::npos) continue;
    window.clear();
    for (unsigned long at = begin; at < end; at += kChunk) {
      size_t size = static_cast<size_t>(std::min(kChunk, end - at));
      ssize_t got = pread(memory, chunk.data(), size, static_cast<off_t>(at));
      if (got <= 0) break;
      // Keep the tail of the last chunk, so that a copy across the boundary is found too.
      window = window.substr(window.size() < text.size() ? 0 : window.size() - text.size());
      window.append(chunk.data(), static_cast<size_t>(got));
      if (window.find(text) != std::string::npos) {
        ++regions;
        break;
      }
    }
  }
  close(memory);
  return regions;
}

TEST_F(SshdTest, PasswordIsGoneFromTheProcessListWhileTheCommandRuns) {
  char pattern[] = "/tmp/karsode-marker-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string markerDir = pattern;
  chmod(markerDir.c_str(), 0777);
  std::string started = markerDir + "/started", release = markerDir + "/release";

  // The command holds karsode in its run until the test has looked (or for 30 s at most), so
  // that the scan reads a live process and not one that has already gone.
  pid_t pid =
      testsupport::StartProcess({KARSODE_PATH,
                                 "touch " + started + "; i=0; while [ ! -e " + release +
                                     " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done",
                                 System(), sshd_->User(), sshd_->Password()},
                                {{"HOME", home_.path()}});
  ASSERT_GT(pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (access(started.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool commandStarted = access(started.c_str(), F_OK) == 0;
  std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  int passwordCopies = RegionsHolding(pid, sshd_->Password());
  int userCopies = RegionsHolding(pid, sshd_->User());
  bool aliveAfterScan = waitpid(pid, nullptr, WNOHANG) == 0;
  std::ofstream(release).put('\n');
  int status = 0;
  waitpid(pid, &status, 0);
  testsupport::RemoveTree(markerDir);

  ASSERT_TRUE(commandStarted) << "the command never ran";
  ASSERT_TRUE(aliveAfterScan) << "karsode ended before the scan was done";
  ASSERT_FALSE(cmdline.empty());
  EXPECT_NE(cmdline.find(sshd_->User()), std::string::npos) << "read while karsode ran";
  EXPECT_EQ(cmdline.find(sshd_->Password()), std::string::npos);
  // The scan finds what is there: the user name, which nobody wipes, is in karsode's memory.
  EXPECT_GT(userCopies, 0) << "memory regions that hold the user name";
  // Signed on: no copy of the password is left anywhere in karsode's memory.
  EXPECT_EQ(passwordCopies, 0) << "memory regions that still hold the password";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SshdKeyboardInteractiveTest, SignsOnWhenTheHostTakesNoPlainPasswords) {
  START_SSHD(sshd, {"--config-line", "PasswordAuthentication no"});
  TempHome home;
  home.TrustHost(sshd->KnownHostsLine());
  const std::string system = "127.0.0.1:" + sshd->Port();

  ProcessResult good = RunKarsode(home, "true", system, sshd->User(), sshd->Password());
  EXPECT_EQ(good.out, "Command ran successfully");
  EXPECT_EQ(good.exitStatus, 0);
  ProcessResult bad = RunKarsode(home, "true", system, sshd->User(), "not-the-password");
  EXPECT_EQ(bad.out, kWrongPasswordLine);
  EXPECT_NE(sshd->Log().find("keyboard-interactive"), std::string::npos);

  // An expired password: the host asks for the old one and then for a new one. The second hidden
  // prompt must be refused, never answered with the password again.
  ASSERT_EQ(RunProcess({"/usr/bin/chage", "-d", "0", sshd->User()}).exitStatus, 0);
  ProcessResult expired = RunKarsode(home, "true", system, sshd->User(), sshd->Password());
  EXPECT_EQ(expired.out, kWrongPasswordLine);
  EXPECT_EQ(expired.exitStatus, 4);
}

TEST(SshdIPv6Test, BracketedAddressWithPort) {
  START_SSHD(sshd, {"--listen", "::1"});
  TempHome home;
  home.TrustHost(sshd->KnownHostsLine());
  ProcessResult result =
      RunKarsode(home, "true", "[::1]:" + sshd->Port(), sshd->User(), sshd->Password());
  EXPECT_EQ(result.out, "Command ran successfully");
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
