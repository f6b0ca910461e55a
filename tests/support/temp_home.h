// A throwaway home directory for a test run of karsode, with its own .ssh folder, so that no test
// reads or writes the real user's ~/.ssh. Removed, with everything in it, when it goes.
#ifndef KARSODE_TESTS_SUPPORT_TEMP_HOME_H
#define KARSODE_TESTS_SUPPORT_TEMP_HOME_H

#include <string>

#include "tests/support/files.h"

namespace testsupport {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The home directory itself, and its .ssh folder (mode 0700).
  const std::string& path() const { return path_; }
  std::string sshDirectory() const { return path_ + "/.ssh"; }
  std::string knownHostsPath() const { return sshDirectory() + "/known_hosts"; }

  // Appends "<hostPattern> <publicKey>" to .ssh/known_hosts, for example
  // AddKnownHost("[127.0.0.1]:2222", "ssh-ed25519 AAAA...").
  void AddKnownHost(const std::string& hostPattern, const std::string& publicKey) const;

  // Makes .ssh/known_hosts hold this one line, "[ADDR]:PORT type base64" without its line end:
  // a home that trusts that host's key and no other.
  void TrustHost(const std::string& knownHostsLine) const;

  // Writes a file below the home, relative to it, such as ".ssh/config".
  void WriteFile(const std::string& relativePath, const std::string& text) const;

 private:
  std::string path_;
};

// Removes a directory tree; used for any throwaway folder a test made.
void RemoveTree(const std::string& path);

}  // namespace testsupport

#endif  // KARSODE_TESTS_SUPPORT_TEMP_HOME_H
