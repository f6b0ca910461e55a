// The name lookup is bounded like the rest of the set-up: a resolver that never answers ends the
// attempt at the set-up limit. The resolver is a silent listener inside a network namespace that
// the test makes (with its own resolv.conf), so no query leaves the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;

const char kIp[] = "/usr/sbin/ip";
const char kPython[] = "/usr/bin/python3";

TEST(ResolverTest, ASilentResolverEndsAtTheSetUpLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  if (access(kIp, X_OK) != 0) GTEST_SKIP() << "iproute2's ip is not installed";
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "python3 (the silent resolver) is not installed";
  const std::string ns = "karsode-dns-" + std::to_string(getpid());
  // `ip netns exec` mounts /etc/netns/NAME/resolv.conf over /etc/resolv.conf for what it runs.
  const std::string etc = "/etc/netns/" + ns;
  mkdir("/etc/netns", 0755);
  ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
  {
    // glibc would wait 5 x 60 s; only our own limit can end it sooner.
    std::ofstream conf(etc + "/resolv.conf");
    conf << "nameserver 127.0.0.1\noptions timeout:60 attempts:5\n";
  }
  ProcessResult added = RunProcess({kIp, "netns", "add", ns});
  if (added.exitStatus != 0) {
    testsupport::RemoveTree(etc);
    GTEST_SKIP() << "cannot create network namespaces: " << added.err;
  }
  // Inside a chroot or some containers `ip netns exec` cannot remount / for the namespace; the
  // namespace is then of no use, and the run below would fail for that rather than for karsode.
  ProcessResult entered = RunProcess({kIp, "netns", "exec", ns, "true"});
  if (entered.exitStatus != 0) {
    RunProcess({kIp, "netns", "delete", ns});
    testsupport::RemoveTree(etc);
    rmdir("/etc/netns");
    GTEST_SKIP() << "cannot run a program in a network namespace here (ip netns exec): "
                 << entered.err;
  }
  RunProcess({kIp, "-n", ns, "link", "set", "lo", "up"});
  testsupport::TempHome home;
  // The listener says when it is bound; without it the lookup would fail at once, on the code.
  // It also notes the first query it gets, and never answers one.
  const std::string ready = home.path() + "/resolver-ready";
  const std::string asked = home.path() + "/resolver-asked";
  pid_t resolver =
      testsupport::StartProcess({kIp, "netns", "exec", ns, kPython, "-c",
                                 "import socket, sys, time\n"
                                 "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                 "s.bind(('127.0.0.1', 53))\n"
                                 "t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
                                 "t.bind(('127.0.0.1', 53)); t.listen(8)\n"
                                 "open(sys.argv[1], 'w').close()\n"
                                 "s.recvfrom(512)\n"
                                 "open(sys.argv[2], 'w').close()\n"
                                 "time.sleep(300)\n",
                                 ready, asked});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline &&
         waitpid(resolver, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool listening = access(ready.c_str(), F_OK) == 0;

  ProcessOptions options;
  options.environment["HOME"] = home.path();
  options.timeoutSeconds = 90;
  ProcessResult result;
  if (listening) {
    result = RunProcess(
        {kIp, "netns", "exec", ns, KARSODE_PATH, "true", "karsode-test.example", "user", "pw"},
        options);
  }

  kill(resolver, SIGKILL);
  waitpid(resolver, nullptr, 0);
  RunProcess({kIp, "netns", "delete", ns});
  testsupport::RemoveTree(etc);
  rmdir("/etc/netns");  // only when no other namespace has its files there

  ASSERT_TRUE(listening) << "the silent resolver did not start";
  EXPECT_EQ(result.out,
            "Connection attempt failed failed with return code 4019: A communications error "
            "occurred.\n");
  EXPECT_EQ(result.exitStatus, 4);
  // The run waited on the resolver, rather than failing before it asked.
  EXPECT_EQ(access(asked.c_str(), F_OK), 0) << "the resolver was never asked";
  // About 30 s, not the resolver's minutes: a bound on the run, not a measure of its speed.
  EXPECT_LT(result.seconds, 60);
}

}  // namespace
