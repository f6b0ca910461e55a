// SSH sessions over libssh: set-up bounded in time, strict host keys, password sign-on only, and
// a command run that reads both output streams as they come and notices a vanished host.
#include "hostclient/ssh/session.h"

#include <errno.h>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/error_output.h"
#include "hostclient/ssh/key_blob.h"
#include "hostclient/ssh/known_hosts.h"
#include "hostclient/ssh/local_file.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/socket.h"
#include "hostclient/ssh/user_config.h"

namespace sshclient {
namespace {

const char kGlobalKnownHosts[] = "/etc/ssh/ssh_known_hosts";
const char kGlobalKnownHosts2[] = "/etc/ssh/ssh_known_hosts2";
const char kConnectionLost[] = "The connection to the host was lost.";
// Once the host has said how the command ended, how long it has to send the rest of the error
// output and close the channel. sshd reports the exit status as soon as the command's process
// exits, but ends the output and closes only when every process that holds the output has let
// go of it, and a background process (`sleep 300 &`) may hold it for as long as it runs.
const int kEndGraceMilliseconds = 2000;
// A host that asks for more than this many keyboard-interactive rounds is not signing us on.
const int kMaxKeyboardInteractiveRounds = 8;

void DiscardLog(int, const char*, const char*, void*) {}

// The client's one wait: until `fd` is ready for `events` or `deadline` passes. Answers poll's
// count (1 when ready), 0 when the deadline passed, -1 with errno on failure. With `quickAcks`
// every packet that arrives meanwhile is acknowledged at once: sshd sends small packets in pairs
// without TCP_NODELAY (a global request, then the answer we wait for), Nagle holds the second back
// until the first is acknowledged, and a delayed acknowledgement costs about 40 ms. The kernel
// drops quick-ack mode after each send, so it is asked for again before every wait.
int WaitForSocket(int fd, short events, const Deadline& deadline, bool quickAcks) {
  if (quickAcks) RequestQuickAcks(fd);
  pollfd waiting = {fd, events, 0};
  for (;;) {
    int ready = poll(&waiting, 1, static_cast<int>(deadline.RemainingMilliseconds()));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// The session cannot go on: the host hung up, the socket failed, or libssh rejected what came.
// libssh's own wait would poll the closed socket until its timeout.
bool SessionEnded(ssh_session session) {
  return ssh_is_connected(session) == 0 ||
         (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
         ssh_get_fd(session) < 0;
}

// Runs a non-blocking libssh call to its answer: calls `step` again whenever it answers `again`
// (SSH_AGAIN, or SSH_AUTH_AGAIN for sign-on), after waiting for the socket. Answers `again` when
// the deadline passed or the session ended first.
template <typename Step>
int Drive(ssh_session session, const Deadline& deadline, int again, bool quickAcks, Step step) {
  int result;
  while ((result = step()) == again && !deadline.Passed() && !SessionEnded(session)) {
    short events = POLLIN;
    if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
    if (WaitForSocket(ssh_get_fd(session), events, deadline, quickAcks) < 0) break;
  }
  return result;
}

// Names under the reserved .invalid domain never resolve; answering at once, as resolvers are
// asked to, also keeps such lookups off the network.
bool IsReservedInvalidName(const std::string& host) {
  std::string lower;
  for (char c : host) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  const std::string suffix = ".invalid";
  return lower == "invalid" ||
         (lower.size() > suffix.size() &&
          lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0);
}

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head != nullptr) freeaddrinfo(head);
  }
};

// getaddrinfo has no time limit of its own, so it runs on a thread of its own; when it is too
// slow the lookup is abandoned and the thread frees whatever it finds later.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  int result = 0;
  int savedErrno = 0;
  addrinfo* addresses = nullptr;
};

ReturnCode Resolve(const std::string& host, int port, bool numeric, const Deadline& deadline,
                   AddressList* list) {
  if (IsReservedInvalidName(host)) return MapNativeFailure(FailureSource::kResolver, EAI_NONAME);
  auto lookup = std::make_shared<Lookup>();
  std::string service = std::to_string(port);
  std::thread worker;
  try {
    worker = std::thread([lookup, host, service, numeric] {
      addrinfo hints;
      memset(&hints, 0, sizeof hints);
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
      addrinfo* found = nullptr;
      int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      int savedErrno = errno;
      std::lock_guard<std::mutex> lock(lookup->mutex);
      if (lookup->abandoned) {
        if (result == 0) freeaddrinfo(found);
      } else {
        lookup->result = result;
        lookup->savedErrno = savedErrno;
        lookup->addresses = result == 0 ? found : nullptr;
      }
      lookup->finished = true;
      lookup->done.notify_all();
    });
  } catch (const std::system_error& failure) {
    // No thread to be had: short of memory for its stack, as a rule, or of threads.
    return MapNativeFailure(FailureSource::kThread, failure.code().value());
  }
  worker.detach();

  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->done.wait_until(lock, deadline.end(), [&] { return lookup->finished; })) {
    lookup->abandoned = true;
    return MapNativeFailure(FailureSource::kSocket, ETIMEDOUT);
  }
  if (lookup->result != 0) {
    if (lookup->result == EAI_SYSTEM) {
      return MapNativeFailure(FailureSource::kSocket, lookup->savedErrno);
    }
    return MapNativeFailure(FailureSource::kResolver, lookup->result);
  }
  list->head = lookup->addresses;
  lookup->addresses = nullptr;
  return kOk;
}

// One non-blocking connect, waited for until `deadline`. Answers the socket, or -1 with the errno
// value in `error`.
int ConnectOne(const addrinfo* address, const Deadline& deadline, int* error) {
  int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                  address->ai_protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      *error = errno;
      close(fd);
      return -1;
    }
    int ready = WaitForSocket(fd, POLLOUT, deadline, false);
    if (ready <= 0) {
      *error = ready == 0 ? ETIMEDOUT : errno;
      close(fd);
      return -1;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
    if (soError != 0) {
      *error = soError;
      close(fd);
      return -1;
    }
  }
  TuneSocket(fd, kDeadAfterSeconds);
  return fd;
}

// Tries every address in turn, each with a fair share of the time that is left.
ReturnCode Connect(const AddressList& list, const Deadline& deadline, int* socketFd) {
  int count = 0;
  for (const addrinfo* a = list.head; a != nullptr; a = a->ai_next) ++count;
  int lastError = EHOSTUNREACH;
  for (const addrinfo* a = list.head; a != nullptr; a = a->ai_next, --count) {
    long left = deadline.RemainingMilliseconds();
    if (left == 0) {
      lastError = ETIMEDOUT;
      break;
    }
    Deadline share(Clock::now() + std::chrono::milliseconds(left / count));
    int fd = ConnectOne(a, share, &lastError);
    if (fd >= 0) {
      *socketFd = fd;
      return kOk;
    }
  }
  return MapNativeFailure(FailureSource::kSocket, lastError);
}

struct SessionDeleter {
  void operator()(ssh_session session) const { CloseSession(session); }
};
using SessionPointer = std::unique_ptr<ssh_session_struct, SessionDeleter>;

// Options that must hold whatever the user's SSH configuration says.
ReturnCode ApplyOwnOptions(ssh_session session, const std::string& user) {
  // We read and judge the known_hosts files ourselves (ReadKnownHosts, CheckHostKey). libssh
  // would read them too, to order the host-key algorithms, blind to markers and negation and
  // with an open that waits on a FIFO: it is given none.
  const char kNoFile[] = "/dev/null";
  int strict = 1, noConfig = 0;
  // The port is the configuration's, in which a port given with the name already wins.
  bool failed = ssh_options_set(session, SSH_OPTIONS_USER, user.c_str()) != 0 ||
                ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, kNoFile) != 0 ||
                ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kNoFile) != 0 ||
                ssh_options_set(session, SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict) != 0 ||
                ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig) != 0;
  return failed ? kGeneralFailure : kOk;
}

// The user's known_hosts files and the system-wide ones, in the order ssh reads them.
ReturnCode ReadKnownHosts(const std::string& sshDirectory, std::vector<std::string>* texts) {
  texts->clear();
  for (const std::string& path :
       {sshDirectory + "/known_hosts", sshDirectory + "/known_hosts2",
        std::string(kGlobalKnownHosts), std::string(kGlobalKnownHosts2)}) {
    std::string text;
    LocalFileState state = ReadLocalFile(path, &text);
    ReturnCode code = MapNativeFailure(FailureSource::kKnownHosts, static_cast<int>(state));
    if (code != kOk) return code;
    texts->push_back(std::move(text));
  }
  return kOk;
}

// Judges the key the host showed in the key exchange by the files as they were read before it.
ReturnCode CheckHostKey(ssh_session session, const KnownHostKeys& knownKeys) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || key == nullptr) {
    return MapNativeFailure(FailureSource::kHostKey, static_cast<int>(HostKeyVerdict::kUnknown));
  }
  char* base64 = nullptr;
  int exported = ssh_pki_export_pubkey_base64(key, &base64);
  ssh_key_free(key);
  if (exported != SSH_OK || base64 == nullptr) {
    ssh_string_free_char(base64);
    return MapNativeFailure(FailureSource::kHostKey, static_cast<int>(HostKeyVerdict::kUnknown));
  }
  std::string blob;
  bool decoded = DecodeBase64(base64, &blob);
  ssh_string_free_char(base64);
  HostKeyVerdict verdict = decoded ? knownKeys.Judge(blob) : HostKeyVerdict::kUnknown;
  return MapNativeFailure(FailureSource::kHostKey, static_cast<int>(verdict));
}

// A backstop only: every wait of set-up is our own, but a libssh call that blocks after all
// stays inside the time that is left.
ReturnCode SetTimeout(ssh_session session, const Deadline& deadline) {
  long seconds = deadline.RemainingSeconds();
  return ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) == 0 ? kOk : kGeneralFailure;
}

// Why a sign-on call ended without an answer from the host: the deadline passed, or the session
// broke (the host hung up, sent a message that libssh rejects, or libssh ran out of memory).
ReturnCode SignOnFailure(ssh_session session, int result) {
  int lastErrno = errno;
  bool broken = result == SSH_AUTH_ERROR || (result == SSH_AUTH_AGAIN && SessionEnded(session));
  if (!broken) return MapNativeFailure(FailureSource::kSignOn, result);
  int error = ssh_get_error_code(session);
  if (error != SSH_FATAL) return MapNativeFailure(FailureSource::kSignOnError, error);
  return MapNativeFailure(FailureSource::kSignOnEnded,
                          static_cast<int>(ReadLibsshError(ssh_get_error(session), lastErrno)));
}

// One sign-on call, run to the host's answer within the deadline.
template <typename Step>
int SignOnStep(ssh_session session, const Deadline& deadline, Step step) {
  errno = 0;
  return Drive(session, deadline, SSH_AUTH_AGAIN, false, step);
}

ReturnCode SignOnKeyboardInteractive(ssh_session session, Secret* password,
                                     const Deadline& deadline) {
  bool answered = false;
  auto next = [&] { return ssh_userauth_kbdint(session, nullptr, nullptr); };
  int result = SignOnStep(session, deadline, next);
  for (int round = 0; result == SSH_AUTH_INFO; ++round) {
    if (round >= kMaxKeyboardInteractiveRounds) return kSecurityError;
    int prompts = ssh_userauth_kbdint_getnprompts(session);
    if (prompts > 0) {
      char echo = 1;
      ssh_userauth_kbdint_getprompt(session, 0, &echo);
      // One hidden prompt, once: that is the password. A second one (a demand for a new password,
      // say), a visible one, or several at once are questions we have no answer to.
      if (answered || prompts != 1 || echo != 0) return kSecurityError;
      int set = ssh_userauth_kbdint_setanswer(session, 0, password->Text());
      answered = true;
      password->Wipe();
      if (set != 0) return kGeneralFailure;
    }
    result = SignOnStep(session, deadline, next);
  }
  return result == SSH_AUTH_SUCCESS ? kOk : SignOnFailure(session, result);
}

// The given password, by the password method, or by keyboard-interactive when the host does not
// take passwords directly. Nothing else: no keys, no agent. Exactly one attempt counts against
// the host's limit: a "none" request first (which hosts do not count) tells the methods the host
// offers, so that the one attempt goes to a method it takes. Trying the password blind would use
// up the only attempt of a host that allows one and takes keyboard-interactive only.
ReturnCode SignOn(ssh_session session, Secret* password, const Deadline& deadline) {
  int result = SignOnStep(session, deadline, [&] { return ssh_userauth_none(session, nullptr); });
  // A host that asks nothing of this user has signed it on.
  if (result == SSH_AUTH_SUCCESS) return kOk;
  if (result != SSH_AUTH_DENIED && result != SSH_AUTH_PARTIAL) {
    return SignOnFailure(session, result);
  }
  int methods = ssh_userauth_list(session, nullptr);
  if ((methods & SSH_AUTH_METHOD_PASSWORD) != 0) {
    result = SignOnStep(session, deadline,
                        [&] { return ssh_userauth_password(session, nullptr, password->Text()); });
    return result == SSH_AUTH_SUCCESS ? kOk : SignOnFailure(session, result);
  }
  if ((methods & SSH_AUTH_METHOD_INTERACTIVE) != 0) {
    return SignOnKeyboardInteractive(session, password, deadline);
  }
  // Keys only, or nothing at all: no method that a password answers.
  return MapNativeFailure(FailureSource::kSignOn, SSH_AUTH_DENIED);
}

ReturnCode OpenSessionInner(const SystemName& name, const std::string& user, Secret* password,
                            ssh_session* out) {
  Deadline deadline(kSetUpSeconds);
  // Nothing to sign on with: refused here rather than as a failed attempt in the host's log.
  if (user.empty() || !password->IsSet() || password->Text()[0] == '\0') return kSecurityError;
  const std::string sshDirectory = UserSshDirectory();
  if (sshDirectory.empty()) return kConfigurationError;

  static const bool logSilenced = [] {
    // Nothing of libssh's may reach our standard error, whatever its environment asks for: its
    // messages go to a callback that drops them, which holds for every session's own level too.
    ssh_set_log_callback(DiscardLog);
    ssh_set_log_level(SSH_LOG_NOLOG);
    return true;
  }();
  (void)logSilenced;

  SessionPointer session(ssh_new());
  if (!session) return kOutOfMemory;
  if (ssh_options_set(session.get(), SSH_OPTIONS_SSH_DIR, sshDirectory.c_str()) != 0) {
    return kGeneralFailure;
  }
  // A Host alias of the user's configuration may give the address, the port and algorithms. Our
  // own options go on afterwards, so that no configuration file can relax the host-key check or
  // move the known_hosts files; libssh itself never reads the configuration.
  HostConfiguration configured;
  ConfigurationRequest request;
  request.host = name.host;
  request.port = name.port;
  request.user = user;
  request.sshDirectory = sshDirectory;
  ReturnCode code = ReadHostConfiguration(request, deadline.end(), &configured);
  if (code != kOk) return code;
  code = ApplyHostConfiguration(session.get(), configured);
  if (code != kOk) return code;
  code = ApplyOwnOptions(session.get(), user);
  if (code != kOk) return code;

  const std::string host = configured.host;
  const unsigned int port = static_cast<unsigned int>(configured.port);

  // Read before connecting: a file we cannot use stops the run at once, and the host is asked
  // for a key of a type the files know, as ssh asks.
  std::vector<std::string> knownHostsTexts;
  code = ReadKnownHosts(sshDirectory, &knownHostsTexts);
  if (code != kOk) return code;
  const KnownHostKeys knownKeys(knownHostsTexts, host, port);
  // A HostKeyAlgorithms of the user's own stands as given, as it does for ssh.
  bool userChoseHostKeys = false;
  for (const auto& setting : configured.settings) {
    if (setting.first == SSH_OPTIONS_HOSTKEYS) userChoseHostKeys = true;
  }
  if (!userChoseHostKeys) {
    const std::string hostKeyAlgorithms = knownKeys.PreferredHostKeyAlgorithms();
    if (ssh_options_set(session.get(), SSH_OPTIONS_HOSTKEYS, hostKeyAlgorithms.c_str()) != 0) {
      return kGeneralFailure;
    }
  }

  AddressList addresses;
  code = Resolve(host, static_cast<int>(port), host == name.host && name.kind != HostKind::kName,
                 deadline, &addresses);
  if (code != kOk) return code;
  int fd = -1;
  code = Connect(addresses, deadline, &fd);
  if (code != kOk) return code;
  if (ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd) != 0) {
    close(fd);
    return kGeneralFailure;
  }
  // From here on libssh owns the socket and closes it with the session.

  code = SetTimeout(session.get(), deadline);
  if (code != kOk) return code;
  // libssh's own timeout starts afresh for each of its internal waits; non-blocking, every wait
  // is ours, and the one deadline bounds key exchange and sign-on together.
  ssh_set_blocking(session.get(), 0);
  errno = 0;
  if (Drive(session.get(), deadline, SSH_AGAIN, false,
            [&] { return ssh_connect(session.get()); }) != SSH_OK) {
    int lastErrno = errno;
    return MapNativeFailure(
        FailureSource::kHandshake,
        static_cast<int>(ReadLibsshError(ssh_get_error(session.get()), lastErrno)));
  }
  code = CheckHostKey(session.get(), knownKeys);
  if (code != kOk) return code;
  code = SignOn(session.get(), password, deadline);
  if (code != kOk) return code;
  ssh_set_blocking(session.get(), 1);
  *out = session.release();
  return kOk;
}

struct RunState {
  ErrorOutput errorOutput;
  bool exitStatusSeen = false;
  int exitStatus = 0;
  std::string exitSignal;
  bool closed = false;
};

int OnData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* user) {
  // Standard output is drained and dropped; error output becomes the messages.
  if (isStderr != 0) {
    static_cast<RunState*>(user)->errorOutput.Append(static_cast<const char*>(data), length);
  }
  return static_cast<int>(length);
}

void OnExitStatus(ssh_session, ssh_channel, int status, void* user) {
  RunState* state = static_cast<RunState*>(user);
  state->exitStatusSeen = true;
  state->exitStatus = status;
}

void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                  void* user) {
  RunState* state = static_cast<RunState*>(user);
  // The name comes from the host: keep it short and printable.
  std::string name;
  for (const char* p = signal; p != nullptr && *p != '\0' && name.size() < 32; ++p) {
    char c = *p;
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-' || c == '.' || c == '@' || c == '+';
    name += plain ? c : '?';
  }
  state->exitSignal = name.empty() ? "?" : name;
}

void OnClose(ssh_session, ssh_channel, void* user) { static_cast<RunState*>(user)->closed = true; }

// Runs a libssh call that waits for the host's answer, such as opening the channel, with quick
// acknowledgements (see Drive), each such wait bounded on its own.
template <typename Step>
int WithQuickAcks(ssh_session session, Step step) {
  Deadline deadline(kSetUpSeconds);
  ssh_set_blocking(session, 0);
  int result = Drive(session, deadline, SSH_AGAIN, true, step);
  ssh_set_blocking(session, 1);
  return result == SSH_AGAIN ? SSH_ERROR : result;
}

struct ChannelDeleter {
  void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
struct EventDeleter {
  void operator()(ssh_event event) const { ssh_event_free(event); }
};

// Waits for the command to end: for the host to close the channel, or, once it has said how the
// command ended, for at most kEndGraceMilliseconds more. False when the connection was lost first.
bool WaitForEnd(ssh_session session, ssh_channel channel, RunState* state) {
  std::unique_ptr<ssh_event_struct, EventDeleter> event(ssh_event_new());
  if (!event || ssh_event_add_session(event.get(), session) != SSH_OK) return false;
  auto lastKeepalive = Clock::now();
  auto lastHeard = Clock::now();
  auto graceEnd = Clock::time_point::max();
  bool alive = true;
  // Non-blocking, so that a keepalive request never waits for its answer.
  ssh_set_blocking(session, 0);
  // Only the host's close message ends the run; libssh also reads a channel as closed when the
  // whole connection has broken, which is a lost connection, not the end of the command.
  while (!state->closed) {
    int waitMilliseconds = 1000;
    if (graceEnd != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(graceEnd - Clock::now());
      // The command has ended and the host has said how; what it holds back after that does
      // not keep us waiting.
      if (left.count() <= 0) break;
      if (left.count() < waitMilliseconds) waitMilliseconds = static_cast<int>(left.count());
    }
    int polled = ssh_event_dopoll(event.get(), waitMilliseconds);
    if (polled == SSH_ERROR || ssh_is_connected(session) == 0 ||
        (!state->closed && ssh_channel_is_closed(channel) != 0)) {
      alive = false;
      break;
    }
    // Anything but a timeout means the socket had something for libssh: our own count of the
    // silence, for platforms whose kernel does not keep one.
    if (polled == SSH_OK) lastHeard = Clock::now();
    if (graceEnd == Clock::time_point::max() &&
        (state->exitStatusSeen || !state->exitSignal.empty())) {
      graceEnd = Clock::now() + std::chrono::milliseconds(kEndGraceMilliseconds);
    }
    long silence = KernelSilenceMilliseconds(ssh_get_fd(session));
    if (silence < 0) {
      silence = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastHeard).count());
    }
    if (silence >= kDeadAfterSeconds * 1000L) {
      alive = false;
      break;
    }
    if (silence >= kKeepaliveAfterSeconds * 1000L &&
        Clock::now() - lastKeepalive >= std::chrono::seconds(kKeepaliveAfterSeconds)) {
      // The host answers a keepalive request, and that answer is data: a frozen or vanished host
      // sends none, and the silence above keeps growing.
      ssh_send_keepalive(session);
      lastKeepalive = Clock::now();
    }
  }
  ssh_event_remove_session(event.get(), session);
  ssh_set_blocking(session, 1);
  // A command whose end the host reported has ended, even if the connection broke just after.
  return alive || state->exitStatusSeen || !state->exitSignal.empty();
}

}  // namespace

std::string UserSshDirectory() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.ssh";
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir) + "/.ssh";
  }
  return std::string();
}

int ChannelRefusalReason(const char* errorText) {
  if (errorText == nullptr) return 0;
  const char* marker = strstr(errorText, "error (");
  if (marker == nullptr) return 0;
  // The reason is a 32-bit number; the private-use ones (0xFE000000 and up) do not fit an int
  // and read as its largest value.
  long long reason = 0;
  for (const char* p = marker + 7; *p >= '0' && *p <= '9'; ++p) {
    reason = reason * 10 + (*p - '0');
    if (reason > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(reason);
}

ReturnCode OpenSession(const SystemName& name, const std::string& user, Secret* password,
                       ssh_session* session) {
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

ReturnCode RunOnSession(ssh_session session, const char* command,
                        std::vector<std::string>* messages) {
  messages->clear();
  long seconds = kSetUpSeconds;
  if (ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) != 0) return kGeneralFailure;

  std::unique_ptr<ssh_channel_struct, ChannelDeleter> channel(ssh_channel_new(session));
  if (!channel) return kOutOfMemory;
  if (WithQuickAcks(session, [&] { return ssh_channel_open_session(channel.get()); }) != SSH_OK) {
    int reason = ssh_get_error_code(session) == SSH_REQUEST_DENIED
                     ? ChannelRefusalReason(ssh_get_error(session))
                     : 0;
    return MapNativeFailure(FailureSource::kChannelOpen, reason);
  }

  // The callbacks must be in place before the command can write anything.
  RunState state;
  ssh_channel_callbacks_struct callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.userdata = &state;
  callbacks.channel_data_function = OnData;
  callbacks.channel_exit_status_function = OnExitStatus;
  callbacks.channel_exit_signal_function = OnExitSignal;
  callbacks.channel_close_function = OnClose;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(channel.get(), &callbacks);

  if (WithQuickAcks(session, [&] { return ssh_channel_request_exec(channel.get(), command); }) !=
      SSH_OK) {
    return MapNativeFailure(FailureSource::kExec, ssh_get_error_code(session));
  }
  // The command gets no input: one that reads sees the end of it at once.
  ssh_channel_send_eof(channel.get());

  bool ended = WaitForEnd(session, channel.get(), &state);
  ssh_remove_channel_callbacks(channel.get(), &callbacks);
  if (!ended) {
    *messages = state.errorOutput.Finish(kConnectionLost);
    return kCommunicationsError;
  }
  if (!state.exitSignal.empty()) {
    *messages = state.errorOutput.Finish("Command was ended by signal " + state.exitSignal + ".");
    return kCommandFailed;
  }
  if (!state.exitStatusSeen) {
    *messages = state.errorOutput.Finish("Command ended without an exit status.");
    return kCommandFailed;
  }
  if (state.exitStatus != 0) {
    *messages = state.errorOutput.Finish("Command exited with status " +
                                         std::to_string(state.exitStatus) + ".");
    return kCommandFailed;
  }
  return kOk;
}

void CloseSession(ssh_session session) {
  if (session == nullptr) return;
  // Non-blocking, so that saying goodbye to a host that has gone never waits. A session that
  // failed (a rejected message, a key exchange cut short by lack of memory) says nothing more:
  // its packet state may be half made, and libssh crashes sending on it.
  ssh_set_blocking(session, 0);
  if (ssh_is_connected(session) != 0 && (ssh_get_status(session) & SSH_CLOSED_ERROR) == 0) {
    ssh_disconnect(session);
  }
  ssh_free(session);
}

}  // namespace sshclient
