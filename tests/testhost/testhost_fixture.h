// Starts karsode-testhost for one test, with its own state directory and account, and runs karsode
// against it in a throwaway home whose known_hosts lists the test host's key.
#ifndef KARSODE_TESTS_TESTHOST_TESTHOST_FIXTURE_H
#define KARSODE_TESTS_TESTHOST_TESTHOST_FIXTURE_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/karsode_run.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace testhost {

struct HostOptions {
  // password, keyboard-interactive or both.
  std::string auth = "both";
  // Empty for a well-behaved host.
  std::string fault;
  std::string listen = "127.0.0.1";
  // Put before the test host's own command line, for example {"/usr/sbin/ip", "netns", "exec", ns}.
  std::vector<std::string> wrapper;
  // Another host program that takes the same options and writes the same state files; empty for
  // karsode-testhost.
  std::string program;
  // The account's name; empty for a random one.
  std::string user;
};

class TestHost {
 public:
  explicit TestHost(const HostOptions& options = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Empty once the host listens; otherwise why it did not start.
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& stateDir() const { return stateDir_; }
  // "[ADDR]:PORT ssh-ed25519 AAAA...", without the line end.
  const std::string& knownHostsLine() const { return knownHostsLine_; }
  // The system argument for karsode: "ADDR:PORT", or "[ADDR]:PORT" for IPv6.
  std::string system() const;
  // What the host wrote to auth.log so far.
  std::string authLog() const;
  // The faults the host acted out so far, a line each (faults.log).
  std::string faultLog() const;

 private:
  std::string failure_;
  std::string listen_;
  std::string stateDir_;
  std::string user_;
  std::string password_;
  std::string knownHostsLine_;
  int port_ = 0;
  pid_t pid_ = -1;
};

using testsupport::RunKarsode;

// The environment for a run whose peak memory is measured. AddressSanitizer keeps freed memory in
// a quarantine of 256 MB, which would hide the program's own use; a small one leaves it visible.
std::map<std::string, std::string> MeasuredMemoryEnvironment();

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace testhost

#endif  // KARSODE_TESTS_TESTHOST_TESTHOST_FIXTURE_H
