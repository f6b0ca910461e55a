// Fuzz target: the system-name parser takes any bytes without crashing, and whatever it accepts
// is a sane host and port that parse the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/system_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sshclient;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  SystemName name;
  ReturnCode code = ParseSystemName(text, &name);
  if (code != kOk) {
    if (code != kSystemNameInvalid && code != kSystemNameTooLong) abort();
    if ((code == kSystemNameTooLong) != (size > kMaxSystemNameLength)) abort();
    return 0;
  }
  if (size == 0 || size > kMaxSystemNameLength) abort();
  if (name.host.empty() || name.port < 0 || name.port > 65535) abort();
  for (char c : name.host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7f || c == '[' || c == ']' || c == '@' || c == '/') abort();
  }
  if (name.host.front() == '-') abort();
  // The parts, put back together, name the same host and port.
  std::string again = name.kind == HostKind::kIPv6 ? "[" + name.host + "]" : name.host;
  if (name.port != 0) again += ":" + std::to_string(name.port);
  SystemName reparsed;
  if (ParseSystemName(again, &reparsed) != kOk || reparsed.host != name.host ||
      reparsed.port != name.port || reparsed.kind != name.kind) {
    abort();
  }
  return 0;
}
