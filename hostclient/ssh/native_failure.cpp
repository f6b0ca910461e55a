// Native failures to return codes.
#include "hostclient/ssh/native_failure.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "hostclient/ssh/codes.h"

namespace sshclient {

LibsshError ReadLibsshError(const char* errorText, int lastErrno) {
  const char* text = errorText != nullptr ? errorText : "";
  // A DISCONNECT message, or an orderly close without one (as Dropbear ends a connection).
  if (strncmp(text, "Received SSH_MSG_DISCONNECT", 27) == 0 ||
      strcmp(text, "Socket error: disconnected") == 0) {
    return LibsshError::kHostDisconnected;
  }
  // libssh takes message 60 only as a keyboard-interactive question or a public-key answer, and
  // rejects it in any other state by its number alone.
  if (strcmp(text, "Packet filter: rejected packet (type 60)") == 0) {
    return LibsshError::kPasswordChangeAsk;
  }
  // The host's offer and ours have no key exchange, host-key type, cipher or MAC in common.
  if (strncmp(text, "kex error : no match for method", 31) == 0) {
    return LibsshError::kNoCommonAlgorithm;
  }
  // ssh_set_error_oom writes "<function>: Out of memory". Allocations that fail elsewhere, in the
  // crypto library say, leave only ENOMEM behind, under texts such as "PRNG error" or none.
  if (strstr(text, "Out of memory") != nullptr || lastErrno == ENOMEM) {
    return LibsshError::kAllocationFailed;
  }
  return LibsshError::kOther;
}

ReturnCode MapClientCause(ClientCause cause) {
  switch (cause) {
    // Refused here rather than as a failed attempt in the host's log.
    case ClientCause::kNoCredentials:
      return kSecurityError;
    case ClientCause::kNoSshDirectory:
    // The source that the user's configuration named cannot be connected from.
    case ClientCause::kNoSourceAddress:
    // The configuration names a route that this machine cannot take.
    case ClientCause::kNoJumpSsh:
    // The shell that would run the proxy command would be looked for in the current directory.
    case ClientCause::kRelativeShell:
    // The configuration asks for what cannot be had.
    case ClientCause::kConfiguredOptionRefused:
    // The configuration names a list of revoked keys that cannot be used: no host can be trusted.
    case ClientCause::kRevokedKeysUnusable:
      return kConfigurationError;
    // A host that does not answer in time could not be talked to, whichever step it held up.
    case ClientCause::kLookupTimedOut:
    case ClientCause::kConnectTimedOut:
    case ClientCause::kSetUpTimedOut:
    case ClientCause::kRequestTimedOut:
      return kCommunicationsError;
    // A host that asks for more than a password is not signing this user on with one.
    case ClientCause::kTooManyPromptRounds:
    case ClientCause::kPromptNotPassword:
    case ClientCause::kNoPasswordMethod:
      return kSecurityError;
    case ClientCause::kOptionRefused:
      return kGeneralFailure;
    case ClientCause::kLibsshOutOfMemory:
      return kOutOfMemory;
    // Whoever stopped us ended the call: nothing went wrong with the host or the network.
    case ClientCause::kStoppedInSetUp:
      return kGeneralFailure;
  }
  return kGeneralFailure;
}

ReturnCode MapConfigurationFault(ConfigurationFault fault) {
  switch (fault) {
    case ConfigurationFault::kNone:
      return kOk;
    case ConfigurationFault::kUnusable:
      return kConfigurationError;
    case ConfigurationFault::kNoResources:
      return kOutOfMemory;
    case ConfigurationFault::kSystemFailure:
      break;
    // As a stop anywhere else in set-up: whoever stopped us ended the run, nothing was sent.
    case ConfigurationFault::kStopped:
      break;
  }
  return kGeneralFailure;
}

ReturnCode MapCommandEnd(CommandEnd end) {
  switch (end) {
    case CommandEnd::kExitedZero:
      return kOk;
    case CommandEnd::kExitedNonZero:
    case CommandEnd::kEndedBySignal:
    // A channel that closes without saying how the command ended is no success.
    case CommandEnd::kNoExitStatus:
    // The run was cut short, however the command ended; the last message says how.
    case CommandEnd::kStopped:
      return kCommandFailed;
    case CommandEnd::kConnectionLost:
      return kCommunicationsError;
  }
  return kGeneralFailure;
}

ReturnCode MapResolverFailure(int result, int errnoValue) {
  // A lookup that could not open its files or sockets (/etc/hosts, the resolver's) says nothing
  // of the name, whatever answer it gives.
  if (result != 0 && IsDescriptorShortage(errnoValue)) return kOutOfMemory;
  switch (result) {
    case 0:
      return kOk;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
    case EAI_FAIL:
    // The resolver could not answer now; to the user the host is as good as not there.
    case EAI_AGAIN:
      return kHostNotFound;
    case EAI_MEMORY:
      return kOutOfMemory;
    // A system call failed under the resolver: its errno tells which way.
    case EAI_SYSTEM:
      return errnoValue != 0 ? MapSocketFailure(errnoValue) : kCommunicationsError;
    default:
      return kGeneralFailure;
  }
}

bool IsDescriptorShortage(int errnoValue) { return errnoValue == EMFILE || errnoValue == ENFILE; }

ReturnCode MapStartFailure(int errnoValue) {
  // EAGAIN from pthread_create or fork means no memory for the stack or the copy, or no more
  // threads or processes under the limits; EMFILE and ENFILE from the pipes and files made for a
  // start, no descriptors left. Either way the machine, or the job's limits, are out of resources.
  return errnoValue == EAGAIN || errnoValue == ENOMEM || IsDescriptorShortage(errnoValue)
             ? kOutOfMemory
             : kGeneralFailure;
}

ReturnCode MapSocketFailure(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return kOk;
    case ECONNREFUSED:
      return kHostNotFound;
    // Out of memory, or of descriptors (the job's `ulimit -n`, or the machine's table).
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE:
      return kOutOfMemory;
    // Timed out, unreachable, reset, lost, and every other failure of the network itself.
    default:
      return kCommunicationsError;
  }
}

ReturnCode MapHandshakeFailure(LibsshError error) {
  switch (error) {
    case LibsshError::kAllocationFailed:
      return kOutOfMemory;
    // Nothing in common to speak: the algorithms that one side or the other is set up to offer
    // must change, which no retry mends.
    case LibsshError::kNoCommonAlgorithm:
      return kConfigurationError;
    // Otherwise reset, closed, or not speaking the protocol: the host could not be talked to. A
    // DISCONNECT before sign-on is no refusal of this user.
    case LibsshError::kOther:
    case LibsshError::kHostDisconnected:
    case LibsshError::kPasswordChangeAsk:
      break;
  }
  return kCommunicationsError;
}

ReturnCode MapKnownHostsFile(LocalFileState state) {
  // A missing file lists no keys. One that cannot be read (a FIFO, a directory, no permission,
  // too large) might hold a revocation: the run stops rather than judge without it.
  switch (state) {
    case LocalFileState::kRead:
    case LocalFileState::kMissing:
      return kOk;
    case LocalFileState::kUnusable:
      break;
    // The file may be fine: the job's descriptors ran out.
    case LocalFileState::kNoDescriptors:
      return kOutOfMemory;
  }
  return kConfigurationError;
}

ReturnCode MapHostKeyVerdict(HostKeyVerdict verdict) {
  // Only a key already listed for the host will do: unknown, changed (another key, of this type
  // or another), revoked, or a key we could not read are all refusals, and the host is never
  // added.
  return verdict == HostKeyVerdict::kAccepted ? kOk : kSecurityError;
}

ReturnCode MapSignOnAnswer(ssh_auth_e answer) {
  switch (answer) {
    case SSH_AUTH_SUCCESS:
      return kOk;
    case SSH_AUTH_AGAIN:
    case SSH_AUTH_ERROR:
      return kCommunicationsError;
    // Denied; partial (the host wants another method as well); a prompt we do not answer.
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL:
    case SSH_AUTH_INFO:
      break;
  }
  return kSecurityError;
}

ReturnCode MapSignOnError(int errorCode) {
  // A fatal error is a broken connection; anything else is the host turning the sign-on down in
  // a way libssh does not know, such as a demand to change the password.
  return errorCode == SSH_FATAL ? kCommunicationsError : kSecurityError;
}

ReturnCode MapSignOnBroken(LibsshError error) {
  switch (error) {
    case LibsshError::kAllocationFailed:
      return kOutOfMemory;
    // Hanging up on a sign-on request is how some hosts refuse it: OpenSSH sends DISCONNECT
    // once MaxAuthTries is used up, Dropbear just closes. A demand for a new password is a
    // refusal of this one.
    case LibsshError::kHostDisconnected:
    case LibsshError::kPasswordChangeAsk:
      return kSecurityError;
    // Algorithms are agreed before sign-on; one that fails then is a broken connection too.
    case LibsshError::kNoCommonAlgorithm:
    case LibsshError::kOther:
      break;
  }
  return kCommunicationsError;
}

ReturnCode MapChannelRefusal(int reason) {
  const int kNoRefusal = 0;
  const int kResourceShortage = 4;
  switch (reason) {
    case kNoRefusal:
      return kCommunicationsError;
    // The host is short of memory, processes or the like just now: a later run may well work,
    // as after a dropped connection.
    case kResourceShortage:
      return kCommunicationsError;
    // Administratively prohibited (1); "connect failed" (2), which OpenSSH answers for every
    // session it will not open, MaxSessions among them; a host that knows no session channels at
    // all (3); and reasons of the host's own (private or unassigned numbers). In each the
    // connection works and the host has decided not to open a session for this user.
    default:
      return kChannelProhibited;
  }
}

ReturnCode MapExecFailure(int errorCode) {
  return errorCode == SSH_REQUEST_DENIED ? kCommandRefused : kCommunicationsError;
}

}  // namespace sshclient

namespace sshclient {

ReturnCode MapProxyFailure(const std::string& errorOutput) {
  // A jump host whose key the jump ssh does not know, finds changed or revoked: refused as the
  // target's key would be.
  if (errorOutput.find("Host key verification failed") != std::string::npos) return kSecurityError;
  // What ssh (and the resolver and socket messages that other proxies print) says when the host,
  // or the jump host, cannot be found or nothing answers there.
  static const char* const kNotThere[] = {
      "Connection refused",        "Could not resolve hostname",
      "Name or service not known", "No address associated with hostname",
      "No route to host",          "open failed: connect failed",
  };
  for (const char* text : kNotThere) {
    if (errorOutput.find(text) != std::string::npos) return kHostNotFound;
  }
  return kCommunicationsError;
}

}  // namespace sshclient
