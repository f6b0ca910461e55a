// The return codes that the SSH client gives, all from the program's one list so that every report
// explains itself, and the limits on what callers hand in.
#ifndef KARSODE_HOSTCLIENT_SSH_CODES_H
#define KARSODE_HOSTCLIENT_SSH_CODES_H

#include <cstddef>

#include "hostclient/hostclient.h"
#include "hostclient/return_codes.h"

namespace sshclient {

// kOk, kOutOfMemory, kSecurityError and the rest, by their names in the one list.
using hostclient::kOk;
#define KARSODE_USE_CODE(name, value) using hostclient::name;
KARSODE_FAILURE_CODES(KARSODE_USE_CODE)
#undef KARSODE_USE_CODE

// Limits on what callers hand in; longer texts are refused with a code rather than cut.
const size_t kMaxSystemNameLength = 255;
const size_t kMaxUserLength = 255;
const size_t kMaxPasswordLength = 1024;
const size_t kMaxCommandLength = 32768;

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CODES_H
