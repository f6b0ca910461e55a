// The return codes that the SSH client gives, all from the program's return-code table so that
// every report explains itself.
#ifndef KARSODE_HOSTCLIENT_SSH_CODES_H
#define KARSODE_HOSTCLIENT_SSH_CODES_H

#include "hostclient/hostclient.h"

namespace sshclient {

const ReturnCode kOk = 0;
const ReturnCode kOutOfMemory = 8;
const ReturnCode kConfigurationError = 4001;
const ReturnCode kSecurityError = 4004;
const ReturnCode kHostNotFound = 4012;
const ReturnCode kNullPointer = 4014;
const ReturnCode kGeneralFailure = 4016;
const ReturnCode kCommunicationsError = 4019;
const ReturnCode kInvalidHandle = 6000;
const ReturnCode kSystemNameTooLong = 6002;
const ReturnCode kCommandRefused = 6011;
const ReturnCode kCommandFailed = 6013;
const ReturnCode kCommandTooLong = 6016;
const ReturnCode kSystemNameInvalid = 8014;
const ReturnCode kChannelProhibited = 8500;

// Limits on what callers hand in; longer texts are refused with a code rather than cut.
const size_t kMaxSystemNameLength = 255;
const size_t kMaxUserLength = 255;
const size_t kMaxPasswordLength = 1024;
const size_t kMaxCommandLength = 32768;

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_CODES_H
