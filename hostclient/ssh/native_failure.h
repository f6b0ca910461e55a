// The one place where failures become the client's return codes: one function for each native
// source (the resolver, thread and process start, socket calls, libssh's handshake, sign-on and
// channel answers, the known_hosts files and the verdict on the host's key), one for the bounds
// and checks of the client's own, and one for how a command ended. Read this header and you know
// every way a run can fail once the operations have taken their arguments (the checks of pointers,
// handles and lengths at the client header answer their own codes).
#ifndef KARSODE_HOSTCLIENT_SSH_NATIVE_FAILURE_H
#define KARSODE_HOSTCLIENT_SSH_NATIVE_FAILURE_H

#include <libssh/libssh.h>

#include <string>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/local_file.h"
#include "hostclient/ssh/user_config.h"

namespace sshclient {

// libssh gives SSH_FATAL for nearly every failure; only its error text tells these apart.
enum class LibsshError {
  kOther,              // the connection broke, or the host's data made no sense
  kAllocationFailed,   // an allocation of libssh's failed
  kHostDisconnected,   // the host hung up: a DISCONNECT message, or the connection closed
  kPasswordChangeAsk,  // message 60 outside keyboard-interactive: during a password sign-on, the
                       // host's demand to change the password, which libssh rejects unread
  kNoCommonAlgorithm,  // the key exchange found no algorithm of some kind that both sides offer
};

// What libssh's error text (ssh_get_error) tells, with `lastErrno`, errno right after the failed
// call: ENOMEM there means an allocation failed on the way, whatever the text says.
LibsshError ReadLibsshError(const char* errorText, int lastErrno);

// Failures that arise in the client's own checks and bounds rather than in a native call.
enum class ClientCause {
  kNoCredentials,        // no user name or an empty password: nothing to sign on with
  kNoSshDirectory,       // neither HOME nor the passwd entry names the user's SSH directory
  kLookupTimedOut,       // the name lookup was still running when set-up ran out of time
  kConnectTimedOut,      // no address took the TCP connection before set-up ran out of time
  kSetUpTimedOut,        // key exchange or sign-on still waiting when set-up ran out of time
  kRequestTimedOut,      // no answer to the channel or exec request within its own bound
  kTooManyPromptRounds,  // keyboard-interactive went on for more rounds than a sign-on takes
  kPromptNotPassword,    // a keyboard-interactive round asks what a password does not answer
  kNoPasswordMethod,     // the host offers no sign-on method that a password answers
  kOptionRefused,        // libssh refused an option or an answer that we gave it
  kLibsshOutOfMemory,    // libssh could not make a session, a channel or an event
  kStoppedInSetUp,       // a stop signal arrived before the session was set up
  kNoSourceAddress,      // no address could be connected from the source the configuration names
  kNoJumpSsh,            // jump hosts are configured and no ssh is to be found in PATH
  kRelativeShell,        // $SHELL, which runs a proxy command, is no absolute path
  kConfiguredOptionRefused,  // libssh knows none of an algorithm list or refuses a compression
                             // choice that the configuration made
  kRevokedKeysUnusable,  // the RevokedHostKeys file is missing, unreadable, or holds no key list
};

// How a command that was started ended, as the run saw it.
enum class CommandEnd {
  kExitedZero,      // exit status 0: success
  kExitedNonZero,   // another exit status
  kEndedBySignal,   // the host named the signal that ended it
  kNoExitStatus,    // the channel closed without saying how the command ended
  kConnectionLost,  // the host went silent or the connection broke before the end was told
  kStopped,         // a stop signal arrived while the command ran, or before it started
};

ReturnCode MapClientCause(ClientCause cause);
ReturnCode MapCommandEnd(CommandEnd end);

// A getaddrinfo result other than 0; `errnoValue` is errno after it, read for EAI_SYSTEM.
ReturnCode MapResolverFailure(int result, int errnoValue);
// Whether an errno value says that descriptors ran out, the process's (EMFILE) or the machine's
// (ENFILE): the client reports that as out of memory, never as anything the user configured.
bool IsDescriptorShortage(int errnoValue);
// The errno value of a thread or a child process that could not be started (pthread_create's
// answer, fork's errno), or of a pipe or file made for one.
ReturnCode MapStartFailure(int errnoValue);
// The errno value of a failed socket, connect or poll, or of a connection refused or reset.
ReturnCode MapSocketFailure(int errnoValue);
// What the error text told of a key exchange that failed.
ReturnCode MapHandshakeFailure(LibsshError error);
// What reading the SSH configuration came to; kOk for kNone.
ReturnCode MapConfigurationFault(ConfigurationFault fault);
// The state of a known_hosts file after reading it; kOk for a file read or missing.
ReturnCode MapKnownHostsFile(LocalFileState state);
// The verdict on the host's key; kOk only for an accepted key.
ReturnCode MapHostKeyVerdict(HostKeyVerdict verdict);
// The last answer of a sign-on call that the host answered (denied, partial, a question).
ReturnCode MapSignOnAnswer(ssh_auth_e answer);
// ssh_get_error_code when a sign-on call failed with an error libssh did not call fatal.
ReturnCode MapSignOnError(int errorCode);
// What the error text told when the session broke during sign-on.
ReturnCode MapSignOnBroken(LibsshError error);
// The SSH reason code of a session channel the host refused, as ChannelRefusalReason reads it;
// 0 when no refusal came (the connection failed instead).
ReturnCode MapChannelRefusal(int reason);
// ssh_get_error_code after the exec request failed.
ReturnCode MapExecFailure(int errorCode);
// What a proxy command or the jump ssh wrote on its error output when the connection it carried
// ended before the host's banner: the host is not there (a refused connection, a name that does
// not resolve, no route, ssh -W's "open failed: connect failed"), or the proxy failed otherwise
// (it closed or hung up, the jump host refused its sign-on); the key of a jump host refused (its
// key unknown, changed or revoked) is a security error, as the target's is.
ReturnCode MapProxyFailure(const std::string& errorOutput);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_NATIVE_FAILURE_H
