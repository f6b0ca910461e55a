// Times, ports and traffic classes, as ssh reads them.
#include "hostclient/ssh/config_values.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <stdlib.h>
#include <strings.h>

#include "hostclient/ssh/ascii.h"

namespace sshclient {

int QosValue(const std::string& value) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {
      {"af11", 0x28},        {"af12", 0x30},   {"af13", 0x38},     {"af21", 0x48},
      {"af22", 0x50},        {"af23", 0x58},   {"af31", 0x68},     {"af32", 0x70},
      {"af33", 0x78},        {"af41", 0x88},   {"af42", 0x90},     {"af43", 0x98},
      {"cs0", 0x00},         {"cs1", 0x20},    {"cs2", 0x40},      {"cs3", 0x60},
      {"cs4", 0x80},         {"cs5", 0xa0},    {"cs6", 0xc0},      {"cs7", 0xe0},
      {"ef", 0xb8},          {"le", 0x04},     {"lowdelay", 0x10}, {"throughput", 0x08},
      {"reliability", 0x04}, {"none", kNoQos},
  };
  for (const auto& name : kNames) {
    if (strcasecmp(value.c_str(), name.name) == 0) return name.value;
  }
  if (value.empty()) return -1;
  char* end = nullptr;
  long number = strtol(value.c_str(), &end, 0);
  return *end == '\0' && number >= 0 && number <= 255 ? static_cast<int>(number) : -1;
}

// A number from 1 to 65535 as strtonum reads it (leading blanks and a '+' taken), or, as ssh also
// takes, the name of a TCP service.
bool ParsePort(const std::string& text, int* port) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long number = strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() && *end == '\0' && errno == 0) {
    if (number < 1 || number > 65535) return false;
    *port = static_cast<int>(number);
    return true;
  }
  servent entry;
  servent* found = nullptr;
  char buffer[4096];
  if (getservbyname_r(text.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    return false;
  }
  *port = ntohs(static_cast<uint16_t>(found->s_port));
  return *port != 0;
}

// Numbers each followed by nothing or one of s, m, h, d, w, summed; the total must fit an int.
bool ParseTime(const std::string& value, int* seconds) {
  if (value.empty()) return false;
  const char* p = value.c_str();
  long long total = 0;
  while (*p != '\0') {
    char* end = nullptr;
    errno = 0;
    long number = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || number < 0) return false;
    long long multiplier = 1;
    switch (AsciiLower(*end)) {
      case '\0':
        break;
      case 's':
        ++end;
        break;
      case 'm':
        multiplier = 60;
        ++end;
        break;
      case 'h':
        multiplier = 3600;
        ++end;
        break;
      case 'd':
        multiplier = 86400;
        ++end;
        break;
      case 'w':
        multiplier = 604800;
        ++end;
        break;
      default:
        return false;
    }
    if (number > INT_MAX / multiplier) return false;
    total += number * multiplier;
    if (total > INT_MAX) return false;
    p = end;
  }
  *seconds = static_cast<int>(total);
  return true;
}

}  // namespace sshclient
