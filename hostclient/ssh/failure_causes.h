// The causes that the SSH client notes beside a failing code (hostclient/failure_cause.h), in
// words an admin can act on: the key a host offered and the files it was looked for in, the
// address and the step a connection failed at, the hop of a proxy, how a command ended. Each
// Note function answers the code it was given, so that a failure point reads
// `return NoteX(code, ...)`; a code of 0 notes nothing.
//
// Nothing here ever takes the password, the command text or the user ID.
#ifndef KARSODE_HOSTCLIENT_SSH_FAILURE_CAUSES_H
#define KARSODE_HOSTCLIENT_SSH_FAILURE_CAUSES_H

#include <libssh/libssh.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/key_blob.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/user_config.h"

namespace sshclient {

// Notes `cause` as it stands.
ReturnCode NoteCause(ReturnCode code, const std::string& cause);

// "No route to host (errno 113)": an errno value as a cause gives it.
std::string ErrnoText(int errnoValue);

// "192.0.2.1 port 22" for a socket address; "" for another family.
std::string DescribeAddress(const sockaddr* address);
// The address and port of the host at the other end of `fd`; once that connection has broken,
// those of the last host asked about. "" for none (a proxy's connection).
std::string DescribePeer(int fd);

// The name lookup of `host` for `port` failed with getaddrinfo's `result` (0 when it did not
// finish in time).
ReturnCode NoteLookupFailure(ReturnCode code, const std::string& host, const std::string& port,
                             int result, int errnoValue);

// A step of set-up (the key exchange, sign-on) failed on `session`: where it was connected to,
// and libssh's error text. `timedOut` when set-up ran out of time in it.
ReturnCode NoteSessionFailure(ReturnCode code, ssh_session session, const char* step,
                              bool timedOut);

// The host's key was refused: which key, under which name it was looked up and in which files,
// and why (unknown, changed with the file and line of the key listed, revoked with the file, an
// RSA key that is too small, another key listed for the address). `knownKeys` are the keys of
// `knownHostsTexts` for the configured host, as the check judged them.
ReturnCode NoteHostKeyRefusal(ReturnCode code, ssh_session session,
                              const HostConfiguration& configured,
                              const std::vector<std::string>& knownHostsFiles,
                              const std::vector<std::string>& knownHostsTexts,
                              const KnownHostKeys& knownKeys, const std::vector<Key>& revokedKeys);

// A proxy command or the jump ssh ended the connection before the host's banner: which hop, and
// the last line of its error output worth reading. `jumpHosts` are the jump ssh's hops, first
// first; none for a proxy command.
ReturnCode NoteProxyFailure(ReturnCode code, const std::vector<std::string>& jumpHosts,
                            const std::string& errorOutput);

// A stop signal ended set-up.
ReturnCode NoteStoppedInSetUp(ReturnCode code, int signal);

// A run that failed: at the session channel, at the exec request, or once the command ran, when
// `messages` holds the error list (its last message says how the command ended).
enum class RunStage { kChannel, kExec, kRan };
ReturnCode NoteRunFailure(ReturnCode code, RunStage stage, ssh_session session,
                          const std::vector<std::string>& messages);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_FAILURE_CAUSES_H
