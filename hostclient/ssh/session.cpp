// SSH sessions over libssh, strung together from their phases: the network (network.cpp), the
// host key (host_key_check.cpp), sign-on (sign_on.cpp) and the command run (command_run.cpp). The
// session is non-blocking from the first libssh call to the last: every wait is the client's own.
#include "hostclient/ssh/session.h"

#include <errno.h>
#include <libssh/callbacks.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/command_run.h"
#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/drive.h"
#include "hostclient/ssh/failure_causes.h"
#include "hostclient/ssh/host_key_check.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/libssh_options.h"
#include "hostclient/ssh/local_user.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/network.h"
#include "hostclient/ssh/proxy.h"
#include "hostclient/ssh/sign_on.h"
#include "hostclient/ssh/stop_signal.h"
#include "hostclient/ssh/user_config.h"

namespace sshclient {

struct Session {
  ssh_session ssh = nullptr;
  SilenceLimits limits;  // from the configuration's keepalive settings
  ProxyPointer proxy;    // null without a proxy
};

namespace {

void DiscardLog(int, const char*, const char*, void*) {}

// Keepalives after each interval of silence, and the host gone once `countMax` of them went
// unanswered and another interval passed, as ssh counts them; the tighter of that and the
// client's own limits wins.
SilenceLimits RunLimits(const HostConfiguration& configured) {
  SilenceLimits limits;
  const long interval = configured.serverAliveIntervalSeconds;
  if (interval <= 0) return limits;
  if (interval < limits.keepaliveAfterSeconds) {
    limits.keepaliveAfterSeconds = static_cast<int>(interval);
  }
  const long deadAfter = interval * (static_cast<long>(configured.serverAliveCountMax) + 1);
  if (deadAfter < limits.deadAfterSeconds) limits.deadAfterSeconds = static_cast<int>(deadAfter);
  return limits;
}

struct SessionDeleter {
  void operator()(Session* session) const { CloseSession(session); }
};
using SessionPointer = std::unique_ptr<Session, SessionDeleter>;

// Nothing of libssh's may reach our standard error, whatever its environment asks for: its
// messages go to a callback that drops them, which holds for every session's own level too.
void SilenceLibssh() {
  static const bool silenced = [] {
    ssh_set_log_callback(DiscardLog);
    ssh_set_log_level(SSH_LOG_NOLOG);
    return true;
  }();
  (void)silenced;
}

// A new session, non-blocking from the start, whose files are ours to choose.
ReturnCode NewSession(const std::string& sshDirectory, SessionPointer* session) {
  SilenceLibssh();
  session->reset(new Session);
  (*session)->ssh = ssh_new();
  if ((*session)->ssh == nullptr) return MapClientCause(ClientCause::kLibsshOutOfMemory);
  ssh_set_blocking((*session)->ssh, 0);
  return ssh_options_set((*session)->ssh, SSH_OPTIONS_SSH_DIR, sshDirectory.c_str()) == 0
             ? kOk
             : MapClientCause(ClientCause::kOptionRefused);
}

// Options that must hold whatever the user's SSH configuration says.
ReturnCode ApplyOwnOptions(ssh_session session) {
  // We read and judge the known_hosts files ourselves (ReadKnownHosts, CheckHostKey). libssh
  // would read them too, to order the host-key algorithms, blind to markers and negation and
  // with an open that waits on a FIFO: it is given none.
  const char kNoFile[] = "/dev/null";
  // The user name goes to each sign-on request as given (see SignOn): libssh's own user option
  // refuses names that hosts take, such as DOMAIN\user and host$. The option is read only where
  // karsode lets libssh do nothing (its configuration, %r in paths, GSSAPI), but left empty it
  // is filled at connect with the local user's name, which fails for a user without a passwd
  // entry: it gets a stand-in that never reaches the host.
  const char kUserStandIn[] = "karsode-sends-the-user-with-each-sign-on-request";
  int noConfig = 0;
  bool failed = ssh_options_set(session, SSH_OPTIONS_USER, kUserStandIn) != 0 ||
                ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, kNoFile) != 0 ||
                ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kNoFile) != 0 ||
                ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig) != 0;
  return failed ? MapClientCause(ClientCause::kOptionRefused) : kOk;
}

// The user's configuration for `name`: a Host alias may give the address, the port and
// algorithms, and the known_hosts files that we read. Our own options go on afterwards, so that
// libssh reads no known_hosts file of its own; it never reads the configuration itself.
ReturnCode Configure(ssh_session session, const SystemName& name, const std::string& user,
                     const std::string& sshDirectory, const Deadline& deadline,
                     HostConfiguration* configured) {
  ConfigurationRequest request;
  request.host = name.host;
  request.port = name.port;
  request.user = user;
  request.sshDirectory = sshDirectory;
  ReturnCode code = ReadHostConfiguration(request, deadline.end(), configured);
  if (code == kOk) code = ApplyHostConfiguration(session, *configured);
  if (code == kOk) code = ApplyOwnOptions(session);
  return code;
}

int ResolverFamily(HostConfiguration::AddressFamily family) {
  switch (family) {
    case HostConfiguration::AddressFamily::kInet:
      return AF_INET;
    case HostConfiguration::AddressFamily::kInet6:
      return AF_INET6;
    case HostConfiguration::AddressFamily::kAny:
      break;
  }
  return AF_UNSPEC;
}

// Looks the host up, connects as the configuration asks, and hands the socket to libssh, which
// closes it with the session. `bannerBy` is when the host's banner must have come.
ReturnCode ConnectSession(ssh_session session, const HostConfiguration& configured, bool numeric,
                          const Deadline& deadline, Clock::time_point* bannerBy) {
  AddressList addresses;
  ReturnCode code = Resolve(configured.host, configured.port,
                            ResolverFamily(configured.lookupFamily), numeric, deadline, &addresses);
  if (code != kOk) return code;
  ConnectOptions options;
  options.bindAddress = configured.bindAddress;
  options.bindInterface = configured.bindInterface;
  options.timeoutSeconds = configured.connectTimeoutSeconds;
  options.attempts = configured.connectionAttempts;
  options.deadAfterSeconds = kDeadAfterSeconds;
  options.trafficClass = configured.ipQosInteractive;
  int fd = -1;
  code = Connect(addresses, deadline, options, &fd, bannerBy);
  if (code != kOk) return code;
  if (ssh_options_set(session, SSH_OPTIONS_FD, &fd) != 0) {
    close(fd);
    return MapClientCause(ClientCause::kOptionRefused);
  }
  return kOk;
}

// Starts the proxy the configuration names and hands its end of the connection to libssh. The
// socket settings have nothing to act on; ConnectTimeout still bounds the wait for the banner.
// The proxy goes into `proxy`, the session's own, which ends it when the session closes.
ReturnCode ConnectThroughProxy(ssh_session session, const HostConfiguration& configured,
                               const ProxyRequest& request, const Deadline& deadline,
                               Clock::time_point* bannerBy, ProxyPointer* proxy) {
  int fd = -1;
  ReturnCode code = StartProxy(configured, request, deadline, &fd, proxy);
  if (code != kOk) return code;
  if (ssh_options_set(session, SSH_OPTIONS_FD, &fd) != 0) {
    close(fd);
    return MapClientCause(ClientCause::kOptionRefused);
  }
  const Clock::time_point limit =
      Clock::now() + std::chrono::seconds(configured.connectTimeoutSeconds);
  *bannerBy =
      configured.connectTimeoutSeconds > 0 && limit < deadline.end() ? limit : deadline.end();
  return kOk;
}

// The key exchange, every wait of it ours and bounded by the one set-up deadline; until the host's
// banner has come, by `bannerBy` too.
// A proxy (null for none) whose connection ended before the banner says why.
ReturnCode ExchangeKeys(ssh_session session, const Deadline& deadline, Clock::time_point bannerBy,
                        Proxy* proxy) {
  errno = 0;
  // Answered in place of SSH_AGAIN once the banner is in, to move on to the whole deadline.
  const int kBannerIn = SSH_AGAIN - 100;
  Deadline bannerDeadline(bannerBy < deadline.end() ? bannerBy : deadline.end());
  int result = Drive(session, bannerDeadline, SSH_AGAIN, kPlainWait, [&] {
    int step = ssh_connect(session);
    return step == SSH_AGAIN && ssh_get_serverbanner(session) != nullptr ? kBannerIn : step;
  });
  if (result == kBannerIn) {
    result = Drive(session, deadline, SSH_AGAIN, kPlainWait, [&] { return ssh_connect(session); });
  }
  if (result == SSH_OK) return kOk;
  int lastErrno = errno;
  if (result == SSH_AGAIN && !SessionEnded(session)) {
    return NoteSessionFailure(MapClientCause(ClientCause::kSetUpTimedOut), session, "key exchange",
                              true);
  }
  if (proxy != nullptr && ssh_get_serverbanner(session) == nullptr && !StopPending()) {
    return ProxyFailureCode(proxy, deadline);
  }
  return NoteSessionFailure(MapHandshakeFailure(ReadLibsshError(ssh_get_error(session), lastErrno)),
                            session, "key exchange", false);
}

// The key the host showed, judged by the files read before connecting; with CheckHostIP, by the
// lines for the address it was reached at too, under the port as the host's own lines are.
ReturnCode JudgeHostKey(ssh_session session, const HostConfiguration& configured,
                        const std::vector<std::string>& knownHostsTexts,
                        const KnownHostKeys& knownKeys, const std::vector<Key>& revokedKeys) {
  std::unique_ptr<KnownHostKeys> addressKeys;
  if (configured.checkHostIp) {
    const std::string address = AddressToCheck(ssh_get_fd(session), configured.host);
    if (!address.empty()) {
      addressKeys = std::make_unique<KnownHostKeys>(knownHostsTexts, address,
                                                    static_cast<unsigned int>(configured.port));
    }
  }
  return CheckHostKey(session, knownKeys, configured.requiredRsaBits, revokedKeys,
                      addressKeys.get());
}

// Set-up cut short by a stop signal: nothing more goes to the host, not even a goodbye.
ReturnCode Stopped(ssh_session session) {
  ssh_silent_disconnect(session);
  return NoteStoppedInSetUp(MapClientCause(ClientCause::kStoppedInSetUp), FirstStopSignal());
}

ReturnCode OpenSessionInner(const SystemName& name, const std::string& user, Secret* password,
                            Session** out) {
  Deadline deadline(kSetUpSeconds);
  // Nothing to sign on with: refused here rather than as a failed attempt in the host's log.
  if (user.empty() || !password->IsSet() || password->Text()[0] == '\0') {
    return NoteCause(MapClientCause(ClientCause::kNoCredentials),
                     "no user ID or an empty password: nothing to sign on with");
  }
  const std::string sshDirectory = LocalSshDirectory();
  if (sshDirectory.empty()) {
    if (LookUpLocalUser().outOfResources) return kOutOfMemory;
    return NoteCause(MapClientCause(ClientCause::kNoSshDirectory),
                     "neither HOME nor the passwd entry names a home for the SSH directory");
  }

  SessionPointer record;
  ReturnCode code = NewSession(sshDirectory, &record);
  if (code != kOk) return code;
  ssh_session session = record->ssh;
  HostConfiguration configured;
  code = Configure(session, name, user, sshDirectory, deadline, &configured);
  if (code != kOk) return code;
  const std::string host = configured.host;
  const unsigned int port = static_cast<unsigned int>(configured.port);

  // Read before connecting: a file we cannot use stops the run at once, and the host is asked
  // for a key of a type the files know, as ssh asks.
  std::vector<std::string> knownHostsTexts;
  std::vector<std::string> knownHostsFiles = configured.userKnownHostsFiles;
  knownHostsFiles.insert(knownHostsFiles.end(), configured.globalKnownHostsFiles.begin(),
                         configured.globalKnownHostsFiles.end());
  code = ReadKnownHosts(knownHostsFiles, &knownHostsTexts);
  std::vector<Key> revokedKeys;
  if (code == kOk && !configured.revokedHostKeysFile.empty()) {
    code = ReadRevokedHostKeys(configured.revokedHostKeysFile, &revokedKeys);
  }
  if (code != kOk) return code;
  const KnownHostKeys knownKeys(knownHostsTexts, host, port, configured.hostKeyAlias);
  // A HostKeyAlgorithms of the user's own stands as given, as it does for ssh; one built on
  // ssh's default is ordered as ssh orders it.
  if (configured.hostKeyAlgorithms.empty()) {
    code = OfferKnownHostKeyTypes(session, knownKeys);
  } else if (configured.hostKeyModifier != '\0') {
    code = OfferConfiguredHostKeyAlgorithms(session, knownKeys, configured.hostKeyAlgorithms,
                                            configured.hostKeyModifier);
  }
  bool numeric = host == name.host && name.kind != HostKind::kName;
  Clock::time_point bannerBy = deadline.end();
  if (code == kOk && UsesProxy(configured)) {
    code = ConnectThroughProxy(session, configured, ProxyRequest{user, sshDirectory}, deadline,
                               &bannerBy, &record->proxy);
  } else if (code == kOk) {
    code = ConnectSession(session, configured, numeric, deadline, &bannerBy);
  }
  if (code == kOk) code = ExchangeKeys(session, deadline, bannerBy, record->proxy.get());
  if (code == kOk) {
    code = JudgeHostKey(session, configured, knownHostsTexts, knownKeys, revokedKeys);
    NoteHostKeyRefusal(code, session, configured, knownHostsFiles, knownHostsTexts, knownKeys,
                       revokedKeys);
  }
  if (code == kOk) code = SignOn(session, user, password, deadline);
  // Signed on, the run has no terminal: its packets are bulk traffic from here on.
  if (code == kOk) MarkTraffic(ssh_get_fd(session), configured.ipQosBulk);
  if (code != kOk) return StopPending() ? Stopped(session) : code;
  record->limits = RunLimits(configured);
  *out = record.release();
  return kOk;
}

}  // namespace

ReturnCode OpenSession(const SystemName& name, const std::string& user, Secret* password,
                       Session** session) {
  *session = nullptr;
  ReturnCode code;
  try {
    code = OpenSessionInner(name, user, password, session);
  } catch (...) {
    password->Wipe();
    throw;
  }
  password->Wipe();
  return code;
}

ReturnCode RunOnSession(Session* session, const char* command, std::vector<std::string>* messages) {
  return RunCommand(session->ssh, command, session->limits, messages);
}

void CloseSession(Session* session) {
  if (session == nullptr) return;
  // The proxy goes last, once it has carried the goodbye: it is ended when the record goes.
  std::unique_ptr<Session> owned(session);
  ssh_session ssh = session->ssh;
  if (ssh == nullptr) return;
  // The session is non-blocking, so that saying goodbye to a host that has gone never waits. A
  // session that failed (a rejected message, a key exchange cut short by lack of memory) says
  // nothing more: its packet state may be half made, and libssh crashes sending on it.
  if (ssh_is_connected(ssh) != 0 && (ssh_get_status(ssh) & SSH_CLOSED_ERROR) == 0) {
    // libssh forgets a socket that was handed to it by descriptor when it disconnects, and
    // closes it only when it frees the session without that.
    int fd = ssh_get_fd(ssh);
    ssh_disconnect(ssh);
    if (fd >= 0) close(fd);
  }
  ssh_free(ssh);
  session->ssh = nullptr;
}

}  // namespace sshclient
