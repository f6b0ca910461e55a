// Native failures to return codes, as a table.
#include "hostclient/ssh/native_failure.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <netdb.h>

#include <cerrno>
#include <climits>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/local_file.h"
#include "hostclient/ssh/session.h"

namespace sshclient {
namespace {

TEST(NativeFailureTest, Table) {
  struct Row {
    FailureSource source;
    int code;
    ReturnCode expected;
    const char* why;
  };
  const Row rows[] = {
      {FailureSource::kResolver, EAI_NONAME, kHostNotFound, "name does not exist"},
      {FailureSource::kResolver, EAI_NODATA, kHostNotFound, "name without addresses"},
      {FailureSource::kResolver, EAI_AGAIN, kHostNotFound, "resolver could not answer"},
      {FailureSource::kResolver, EAI_FAIL, kHostNotFound, "resolver failed for good"},
      {FailureSource::kResolver, EAI_MEMORY, kOutOfMemory, "resolver out of memory"},
      {FailureSource::kResolver, EAI_SERVICE, kGeneralFailure, "our own mistake"},
      {FailureSource::kSocket, ECONNREFUSED, kHostNotFound, "nothing listens on the port"},
      {FailureSource::kSocket, ETIMEDOUT, kCommunicationsError, "connect or lookup timed out"},
      {FailureSource::kSocket, EHOSTUNREACH, kCommunicationsError, "host unreachable"},
      {FailureSource::kSocket, ENETUNREACH, kCommunicationsError, "network unreachable"},
      {FailureSource::kSocket, ECONNRESET, kCommunicationsError, "connection reset"},
      {FailureSource::kSocket, EADDRNOTAVAIL, kCommunicationsError, "no such local address"},
      {FailureSource::kSocket, ENOMEM, kOutOfMemory, "kernel out of memory"},
      {FailureSource::kSocket, EMFILE, kGeneralFailure, "out of descriptors"},
      {FailureSource::kThread, EAGAIN, kOutOfMemory, "no memory for the lookup thread's stack"},
      {FailureSource::kThread, EPERM, kGeneralFailure, "thread refused for another reason"},
      {FailureSource::kHandshake, static_cast<int>(LibsshError::kOther), kCommunicationsError,
       "banner or kex failed"},
      {FailureSource::kHandshake, static_cast<int>(LibsshError::kAllocationFailed), kOutOfMemory,
       "kex ran out of memory"},
      {FailureSource::kHandshake, static_cast<int>(LibsshError::kHostDisconnected),
       kCommunicationsError, "hung up before sign-on: no refusal of this user"},
      {FailureSource::kKnownHosts, static_cast<int>(LocalFileState::kRead), kOk,
       "known_hosts read"},
      {FailureSource::kKnownHosts, static_cast<int>(LocalFileState::kMissing), kOk,
       "no known_hosts file: no entries"},
      {FailureSource::kKnownHosts, static_cast<int>(LocalFileState::kUnusable), kConfigurationError,
       "known_hosts is a FIFO, a directory or unreadable"},
      {FailureSource::kHostKey, static_cast<int>(HostKeyVerdict::kAccepted), kOk, "known key"},
      {FailureSource::kHostKey, static_cast<int>(HostKeyVerdict::kUnknown), kSecurityError,
       "unknown key"},
      {FailureSource::kHostKey, static_cast<int>(HostKeyVerdict::kChanged), kSecurityError,
       "changed key"},
      {FailureSource::kHostKey, static_cast<int>(HostKeyVerdict::kRevoked), kSecurityError,
       "revoked key, even when another line lists it"},
      {FailureSource::kSignOn, SSH_AUTH_SUCCESS, kOk, "signed on"},
      {FailureSource::kSignOn, SSH_AUTH_DENIED, kSecurityError, "wrong password"},
      {FailureSource::kSignOn, SSH_AUTH_PARTIAL, kSecurityError, "host wants more methods"},
      {FailureSource::kSignOn, SSH_AUTH_INFO, kSecurityError, "a prompt we do not answer"},
      {FailureSource::kSignOn, SSH_AUTH_ERROR, kCommunicationsError, "sign-on broke off"},
      {FailureSource::kSignOn, SSH_AUTH_AGAIN, kCommunicationsError, "the host never answered"},
      {FailureSource::kSignOnError, SSH_FATAL, kCommunicationsError, "connection lost"},
      {FailureSource::kSignOnError, SSH_REQUEST_DENIED, kSecurityError, "e.g. password change"},
      {FailureSource::kSignOnError, SSH_NO_ERROR, kSecurityError, "unexplained refusal"},
      {FailureSource::kSignOnEnded, static_cast<int>(LibsshError::kHostDisconnected),
       kSecurityError, "host hung up on the attempt, as sshd does after MaxAuthTries"},
      {FailureSource::kSignOnEnded, static_cast<int>(LibsshError::kPasswordChangeAsk),
       kSecurityError, "host demands a new password"},
      {FailureSource::kSignOnEnded, static_cast<int>(LibsshError::kAllocationFailed), kOutOfMemory,
       "out of memory while signing on"},
      {FailureSource::kSignOnEnded, static_cast<int>(LibsshError::kOther), kCommunicationsError,
       "connection lost while signing on"},
      {FailureSource::kChannelOpen, 1, kChannelProhibited, "administratively prohibited"},
      {FailureSource::kChannelOpen, 2, kChannelProhibited,
       "connect failed: OpenSSH's refusal of a session (MaxSessions)"},
      {FailureSource::kChannelOpen, 3, kChannelProhibited, "the host knows no session channels"},
      {FailureSource::kChannelOpen, 4, kCommunicationsError, "resource shortage: try again later"},
      {FailureSource::kChannelOpen, 5, kChannelProhibited, "an unassigned reason is a refusal"},
      {FailureSource::kChannelOpen, INT_MAX, kChannelProhibited,
       "a private-use reason (0xFE000000 and up) is a refusal"},
      {FailureSource::kChannelOpen, 0, kCommunicationsError, "no refusal: the session failed"},
      {FailureSource::kExec, SSH_REQUEST_DENIED, kCommandRefused, "exec refused"},
      {FailureSource::kExec, SSH_FATAL, kCommunicationsError, "connection lost"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MapNativeFailure(row.source, row.code), row.expected) << row.why;
  }
}

TEST(NativeFailureTest, LibsshErrorFromItsText) {
  const struct {
    const char* text;
    int lastErrno;
    LibsshError expected;
    const char* why;
  } rows[] = {
      {"Received SSH_MSG_DISCONNECT: 2:Too many authentication failures", 0,
       LibsshError::kHostDisconnected, "sshd after MaxAuthTries"},
      {"Packet filter: rejected packet (type 60)", 0, LibsshError::kPasswordChangeAsk,
       "password-change request during password sign-on"},
      {"Packet filter: rejected packet (type 61)", 0, LibsshError::kOther,
       "another unexpected message is a protocol failure"},
      {"ssh_packet_send: Out of memory", 0, LibsshError::kAllocationFailed, "libssh's own"},
      {"PRNG error", ENOMEM, LibsshError::kAllocationFailed, "crypto library out of memory"},
      {"", ENOMEM, LibsshError::kAllocationFailed, "failed allocation without a text"},
      {"Socket error: disconnected", 0, LibsshError::kHostDisconnected,
       "closed without a DISCONNECT, as Dropbear after its MaxAuthTries"},
      {"Socket error: Connection reset by peer", 0, LibsshError::kOther, "connection reset"},
      {"Socket error: Connection reset by peer", EAGAIN, LibsshError::kOther,
       "a stale EAGAIN means nothing"},
      {nullptr, 0, LibsshError::kOther, "no text at all"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ReadLibsshError(row.text, row.lastErrno), row.expected) << row.why;
  }
}

TEST(NativeFailureTest, ChannelRefusalReasonFromLibsshText) {
  EXPECT_EQ(ChannelRefusalReason("Channel opening failure: channel 43 error (1) prohibited"), 1);
  EXPECT_EQ(ChannelRefusalReason("Channel opening failure: channel 43 error (4) "), 4);
  EXPECT_EQ(ChannelRefusalReason("Channel opening failure: channel 43 error (4261412865) x"),
            INT_MAX);
  EXPECT_EQ(ChannelRefusalReason("Socket error: disconnected"), 0);
  EXPECT_EQ(ChannelRefusalReason(nullptr), 0);
}

}  // namespace
}  // namespace sshclient
