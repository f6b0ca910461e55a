// Fuzz target: any configuration text, in the user's file, the system file and a file they may
// include, is read without a crash or a wait, gives the same answer when read again, and when it is
// taken gives a host and port that can be connected to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostclient/ssh/memory_files.h"
#include "hostclient/ssh/user_config.h"

namespace {

using namespace sshclient;

// Match exec commands never run: the answer depends on the command text alone.
class HashedCommands final : public MatchCommandRunner {
 public:
  CommandOutcome Run(const std::string& command, const Deadline& /*deadline*/) override {
    size_t hash = std::hash<std::string>()(command);
    return static_cast<CommandOutcome>(hash % 6);
  }
};

ConfigurationFault Read(const std::vector<std::string>& parts, HostConfiguration* configuration) {
  MemoryFiles files;
  files.Add("/home/u/.ssh/config", parts[0]);
  files.Add(sshclient::kSystemSshConfigPath, parts[1]);
  files.Add("/home/u/.ssh/included", parts[2]);
  files.Add("/etc/ssh/ssh_config.d/a.conf", parts[2]);
  files.AddUnusable("/home/u/.ssh/fifo");
  HashedCommands commands;
  ConfigurationSources sources;
  sources.files = &files;
  sources.commands = &commands;
  sources.localUser = {1000, "u", "/home/u"};
  sources.localHostName = "build.example";
  ConfigurationRequest request;
  request.host = "a1";
  request.user = "alice";
  request.sshDirectory = "/home/u/.ssh";
  request.systemFile = sshclient::kSystemSshConfigPath;
  return ReadHostConfiguration(request, Deadline(60), sources, configuration);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Three files, separated by a record-separator byte.
  std::vector<std::string> parts(3);
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0x1e && part < 2) {
      ++part;
    } else {
      parts[part] += static_cast<char>(data[i]);
    }
  }
  HostConfiguration first, second;
  ConfigurationFault fault = Read(parts, &first);
  if (Read(parts, &second) != fault) abort();
  if (fault != ConfigurationFault::kNone) return 0;
  if (first.host != second.host || first.port != second.port || first.ciphers != second.ciphers ||
      first.hostKeyAlgorithms != second.hostKeyAlgorithms) {
    abort();
  }
  if (first.host.empty() || first.host.size() > 255 || first.port < 1 || first.port > 65535) {
    abort();
  }
  return 0;
}
