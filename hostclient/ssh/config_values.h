// The values of the configuration that are read the same wherever they stand: times, ports and
// traffic classes, each as ssh reads it.
#ifndef KARSODE_HOSTCLIENT_SSH_CONFIG_VALUES_H
#define KARSODE_HOSTCLIENT_SSH_CONFIG_VALUES_H

#include <string>

namespace sshclient {

// A time as ssh reads one (90, 1m30s, 2h...), in seconds; false for anything else ("none"
// included).
bool ParseTime(const std::string& value, int* seconds);

// A port as ssh reads one: a number from 1 to 65535 as strtonum reads it (leading blanks and a
// '+' taken), or the name of a TCP service.
bool ParsePort(const std::string& text, int* port);

// What an IPQoS value stands for: the traffic class (0 to 255) of a DSCP name or a number, kNoQos
// for "none" (the system's own marks), -1 for anything ssh does not take.
const int kNoQos = 256;
int QosValue(const std::string& value);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CONFIG_VALUES_H
