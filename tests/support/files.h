// Small helpers for the files and texts that tests make and read: one copy for every test.
#ifndef KARSODE_TESTS_SUPPORT_FILES_H
#define KARSODE_TESTS_SUPPORT_FILES_H

#include <map>
#include <string>

namespace testsupport {

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Replaces the content of a file with `text`, byte for byte (no line-end translation).
void WriteText(const std::string& path, const std::string& text);

// Standard base64 with padding, as known_hosts lines and ssh-keygen write it.
std::string Base64(const std::string& data);

// The assignments NAME='value', one a line, that the test scripts write for their callers (the
// sshd fixture's and the slow link's env files). Other lines are left out.
std::map<std::string, std::string> ParseAssignments(const std::string& text);

}  // namespace testsupport

#endif  // KARSODE_TESTS_SUPPORT_FILES_H
