// karsode-testhost: a small SSH server for karsode's tests, demo and benchmark. It signs one
// account on by password or keyboard-interactive, runs each command with /bin/sh -c, and can
// misbehave on purpose (--fault) in the ways a real server rarely shows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

enum class Fault {
  None,
  SilentBanner,
  StallKex,
  StallAuth,
  ChannelProhibited,
  ExecRefused,
  ExitSignal,
  NoExitStatus,
  DropMidCommand,
  FreezeMidCommand,
  ExitStatusNoClose,
  DisconnectOnWrongPassword,
  CloseOnWrongPassword,
  SlowSignOn,
  EndlessKeyboardRounds,
  IgnoreSignals,
};

struct FaultName {
  const char* name;
  Fault fault;
};

const FaultName FaultNames[] = {
    {"silent-banner", Fault::SilentBanner},
    {"stall-kex", Fault::StallKex},
    {"stall-auth", Fault::StallAuth},
    {"channel-prohibited", Fault::ChannelProhibited},
    {"exec-refused", Fault::ExecRefused},
    {"exit-signal", Fault::ExitSignal},
    {"no-exit-status", Fault::NoExitStatus},
    {"drop-mid-command", Fault::DropMidCommand},
    {"freeze-mid-command", Fault::FreezeMidCommand},
    {"exit-status-no-close", Fault::ExitStatusNoClose},
    {"disconnect-on-wrong-password", Fault::DisconnectOnWrongPassword},
    {"close-on-wrong-password", Fault::CloseOnWrongPassword},
    {"slow-sign-on", Fault::SlowSignOn},
    {"endless-keyboard-rounds", Fault::EndlessKeyboardRounds},
    {"ignore-signals", Fault::IgnoreSignals},
};

struct Options {
  std::string stateDir;
  std::string user;
  std::string password;
  std::string listen = "127.0.0.1";
  bool allowPassword = true;
  bool allowKeyboardInteractive = true;
  Fault fault = Fault::None;
};

// How long a connection may sit between key exchange and its exec request, and how long we wait
// for the client to close the channel at the end, so that no stray process outlives a test.
const int SetUpLimitSeconds = 120;
const int ClosingLimitSeconds = 10;

const char* const Usage =
    "usage: karsode-testhost --state-dir DIR --user U --password P [--listen ADDR]\n"
    "                        [--auth password|keyboard-interactive|both] [--fault NAME]\n"
    "faults: silent-banner stall-kex stall-auth channel-prohibited exec-refused exit-signal\n"
    "        no-exit-status drop-mid-command freeze-mid-command exit-status-no-close\n"
    "        disconnect-on-wrong-password close-on-wrong-password slow-sign-on\n"
    "        endless-keyboard-rounds ignore-signals\n";

// --auth password|keyboard-interactive|both.
bool ParseAuth(const std::string& value, Options* options) {
  if (value == "password") {
    options->allowKeyboardInteractive = false;
  } else if (value == "keyboard-interactive") {
    options->allowPassword = false;
  } else if (value != "both") {
    return false;
  }
  return true;
}

// --fault NAME, one of FaultNames.
bool ParseFault(const std::string& value, Options* options) {
  bool known = false;
  for (const FaultName& f : FaultNames) {
    if (value == f.name) {
      options->fault = f.fault;
      known = true;
    }
  }
  return known;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--state-dir") {
      options->stateDir = value;
    } else if (flag == "--user") {
      options->user = value;
    } else if (flag == "--password") {
      options->password = value;
    } else if (flag == "--listen") {
      options->listen = value;
    } else if (flag == "--auth") {
      if (!ParseAuth(value, options)) return false;
    } else if (flag == "--fault") {
      if (!ParseFault(value, options)) return false;
    } else {
      return false;
    }
  }
  return !options->stateDir.empty() && !options->user.empty() && !options->password.empty();
}

bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  std::string temporary = path + ".tmp." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

ssh_key LoadOrCreateHostKey(const std::string& stateDir) {
  std::string path = stateDir + "/host_ed25519_key";
  ssh_key key = nullptr;
  if (access(path.c_str(), F_OK) == 0) {
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
      return nullptr;
    return key;
  }
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return nullptr;
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK ||
      !WriteFileAtomically(path, text, 0600)) {
    ssh_string_free_char(text);
    ssh_key_free(key);
    return nullptr;
  }
  ssh_string_free_char(text);
  return key;
}

// One line per sign-on attempt, written with a single append so that connections running at the
// same time never interleave. The password itself is never written.
void LogAuthAttempt(const Options& options, const char* method, const char* user,
                    bool passwordReceived, bool passwordMatched) {
  std::string shownUser = user != nullptr ? user : "";
  for (char& c : shownUser) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) c = '?';
  }
  std::string line = std::string("method=") + method + " user=" + shownUser +
                     " password_received=" + (passwordReceived ? "yes" : "no") +
                     " password_matched=" + (passwordMatched ? "yes" : "no") + "\n";
  std::string path = options.stateDir + "/auth.log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

// One line per fault the host acted out, in faults.log, so that tests can tell what the host did
// from what a client made of it. Written before the act, so it is there once the client notices.
void LogFault(const Options& options, const char* what) {
  std::string line = std::string(what) + "\n";
  std::string path = options.stateDir + "/faults.log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

bool SameText(const char* a, const std::string& b) { return a != nullptr && b == a; }

// ---- One connection, in its own process ----

// The running command's process group, for the signal handler.
volatile pid_t commandGroup = 0;

void KillCommand() {
  if (commandGroup > 0) kill(-commandGroup, SIGKILL);
}

void OnConnectionTerminate(int) {
  if (commandGroup > 0) kill(-commandGroup, SIGKILL);
  _exit(0);
}

struct Connection {
  const Options* options = nullptr;
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  // Keyboard-interactive: 1 after the password prompt went out, 2 after the empty round.
  int keyboardStage = 0;
  std::string keyboardUser;

  bool execStarted = false;
  pid_t child = -1;
  int childExit = 0;
  bool childExited = false;
  int pidFd = -1;
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  bool relayedOutput = false;
  bool relayFailed = false;
  bool peerClosed = false;

  // libssh keeps pointers to these for as long as the session and channel live.
  ssh_callbacks_struct sessionCallbacks{};
  ssh_server_callbacks_struct serverCallbacks{};
  ssh_channel_callbacks_struct channelCallbacks{};
};

// The server process stops answering while its kernel keeps the TCP connection alive: only a
// request at the SSH level, left unanswered, shows the client that the host is gone. It reads
// nothing more, but it ends, with its command, once the client has hung up: a frozen host that
// outlived its client would only hold a process and a port until the test host is stopped.
[[noreturn]] void FreezeConnection(const Connection* c) {
  // Asked for the hang-up alone, poll wakes for nothing the client sends.
  pollfd hangUp{ssh_get_fd(c->session), POLLRDHUP, 0};
  while (hangUp.fd < 0 || poll(&hangUp, 1, -1) <= 0) {
    if (hangUp.fd < 0) pause();
  }
  KillCommand();
  _exit(0);
}

// How long each step of a slow sign-on takes: the service accept, then the answer to the password.
// Together longer than the client's set-up limit, each alone shorter.
const int SlowSignOnStepSeconds = 25;

void SleepSeconds(int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) sleep(1);
}

int OnAuthPassword(ssh_session, const char* user, const char* password, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  // A sign-on that never gets an answer, as when the host's password check hangs.
  if (c->options->fault == Fault::StallAuth && c->options->allowPassword) {
    LogFault(*c->options, "silent after the password");
    FreezeConnection(c);
  }
  if (c->options->fault == Fault::SlowSignOn) SleepSeconds(SlowSignOnStepSeconds);
  bool matched = c->options->allowPassword && SameText(user, c->options->user) &&
                 SameText(password, c->options->password);
  LogAuthAttempt(*c->options, "password", user, password != nullptr, matched);
  // Some hosts hang up on a refused password instead of answering it: with a DISCONNECT
  // message, or by closing the connection without a word.
  if (!matched && c->options->fault == Fault::DisconnectOnWrongPassword) {
    ssh_disconnect(c->session);
    _exit(0);
  }
  if (!matched && c->options->fault == Fault::CloseOnWrongPassword) {
    shutdown(ssh_get_fd(c->session), SHUT_RDWR);
    _exit(0);
  }
  return matched ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

int OnServiceRequest(ssh_session, const char*, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  if (c->options->fault == Fault::SlowSignOn) SleepSeconds(SlowSignOnStepSeconds);
  return 0;
}

int OnAuthNone(ssh_session, const char* user, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  LogAuthAttempt(*c->options, "none", user, false, false);
  return SSH_AUTH_DENIED;
}

// Keyboard-interactive is not among libssh's server callbacks; it arrives as a message. One
// hidden prompt for the password, then a round with no prompts at all, as many servers do.
int OnMessage(ssh_session, ssh_message message, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  if (ssh_message_type(message) != SSH_REQUEST_AUTH) return 1;
  int method = ssh_message_subtype(message);
  if (method != SSH_AUTH_METHOD_INTERACTIVE || !c->options->allowKeyboardInteractive) {
    const char* name = method == SSH_AUTH_METHOD_PUBLICKEY     ? "publickey"
                       : method == SSH_AUTH_METHOD_INTERACTIVE ? "keyboard-interactive"
                                                               : "other";
    LogAuthAttempt(*c->options, name, ssh_message_auth_user(message), false, false);
    return 1;
  }
  if (c->options->fault == Fault::StallAuth) {
    LogFault(*c->options, "silent after the keyboard-interactive request");
    FreezeConnection(c);
  }
  if (ssh_message_auth_kbdint_is_response(message) == 0) {
    const char* user = ssh_message_auth_user(message);
    c->keyboardUser = user != nullptr ? user : "";
    c->keyboardStage = 1;
    const char* prompts[] = {"Password: "};
    char echo[] = {0};
    ssh_message_auth_interactive_request(message, "", "", 1, prompts, echo);
    return 0;
  }
  if (c->keyboardStage == 1) {
    int answers = ssh_userauth_kbdint_getnanswers(c->session);
    const char* answer = answers >= 1 ? ssh_userauth_kbdint_getanswer(c->session, 0) : nullptr;
    bool matched = answers == 1 && c->keyboardUser == c->options->user &&
                   SameText(answer, c->options->password);
    LogAuthAttempt(*c->options, "keyboard-interactive", c->keyboardUser.c_str(), answer != nullptr,
                   matched);
    if (!matched) {
      c->keyboardStage = 0;
      return 1;
    }
    c->keyboardStage = 2;
    ssh_message_auth_interactive_request(message, "", "", 0, nullptr, nullptr);
    return 0;
  }
  // A host that keeps asking, with no prompts, and never decides.
  if (c->keyboardStage == 2 && c->options->fault == Fault::EndlessKeyboardRounds) {
    ssh_message_auth_interactive_request(message, "", "", 0, nullptr, nullptr);
    return 0;
  }
  if (c->keyboardStage == 2) {
    c->keyboardStage = 0;
    ssh_message_auth_reply_success(message, 0);
    return 0;
  }
  return 1;
}

int OnChannelData(ssh_session, ssh_channel, void* data, uint32_t length, int, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  if (c->stdinFd < 0) return static_cast<int>(length);
  ssize_t n = write(c->stdinFd, data, length);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return 0;
    // The command closed its input: what the client still sends is dropped, as sshd does.
    close(c->stdinFd);
    c->stdinFd = -1;
    return static_cast<int>(length);
  }
  return static_cast<int>(n);
}

void OnChannelEof(ssh_session, ssh_channel, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  if (c->stdinFd >= 0) {
    close(c->stdinFd);
    c->stdinFd = -1;
  }
}

void OnChannelClose(ssh_session, ssh_channel, void* userdata) {
  static_cast<Connection*>(userdata)->peerClosed = true;
}

// A "signal" request goes to the command's process group, as sshd delivers it; with
// ignore-signals it is only written down. Either way faults.log says which signal came.
void OnChannelSignal(ssh_session, ssh_channel, const char* signal, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  const std::string name = signal != nullptr ? signal : "";
  LogFault(*c->options, ("signal " + name).c_str());
  if (c->options->fault == Fault::IgnoreSignals || commandGroup <= 0) return;
  const struct {
    const char* name;
    int number;
  } known[] = {{"TERM", SIGTERM}, {"INT", SIGINT},   {"HUP", SIGHUP},  {"QUIT", SIGQUIT},
               {"KILL", SIGKILL}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};
  for (const auto& k : known) {
    if (name == k.name) kill(-commandGroup, k.number);
  }
}

// Global requests (keepalives, as a rule) are answered as libssh answers them, and each is written
// to requests.log, so that tests can tell when the client asked for a sign of life.
void OnGlobalRequest(ssh_session, ssh_message message, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  bool keepalive = ssh_message_subtype(message) == SSH_GLOBAL_REQUEST_KEEPALIVE;
  std::string line = keepalive ? "keepalive\n" : "other\n";
  std::string path = c->options->stateDir + "/requests.log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  }
  if (keepalive) {
    ssh_message_global_request_reply_success(message, 0);
  } else {
    ssh_message_reply_default(message);
  }
}

int RefuseRequest(ssh_session, ssh_channel, void*) { return -1; }

int RefusePty(ssh_session, ssh_channel, const char*, int, int, int, int, void*) { return -1; }

bool StartCommand(Connection* c, const char* command) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) return false;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  commandGroup = pid;
  close(in[0]);
  close(out[1]);
  close(err[1]);
  c->child = pid;
  c->stdinFd = in[1];
  c->stdoutFd = out[0];
  c->stderrFd = err[0];
  fcntl(c->stdinFd, F_SETFL, O_NONBLOCK);
  c->pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  c->execStarted = true;
  return true;
}

int OnExecRequest(ssh_session, ssh_channel, const char* command, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  if (c->options->fault == Fault::ExecRefused || c->execStarted) return 1;
  return StartCommand(c, command) ? 0 : 1;
}

ssh_channel OnSessionChannelOpen(ssh_session session, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  // Returning no channel makes libssh answer "administratively prohibited".
  if (c->options->fault == Fault::ChannelProhibited || c->channel != nullptr) return nullptr;
  c->channel = ssh_channel_new(session);
  if (c->channel == nullptr) return nullptr;
  c->channelCallbacks.userdata = c;
  c->channelCallbacks.channel_data_function = OnChannelData;
  c->channelCallbacks.channel_eof_function = OnChannelEof;
  c->channelCallbacks.channel_close_function = OnChannelClose;
  c->channelCallbacks.channel_exec_request_function = OnExecRequest;
  c->channelCallbacks.channel_pty_request_function = RefusePty;
  c->channelCallbacks.channel_shell_request_function = RefuseRequest;
  c->channelCallbacks.channel_signal_function = OnChannelSignal;
  ssh_callbacks_init(&c->channelCallbacks);
  ssh_set_channel_callbacks(c->channel, &c->channelCallbacks);
  return c->channel;
}

// One of the command's output pipes and the chunk read from it that the channel has not yet
// taken. The callback only reads; the main loop writes, outside ssh_event_dopoll. Writing from the
// callback would let libssh, waiting for the client's window inside ssh_channel_write, poll the
// same event again and run this callback once more, so a later chunk could overtake the rest of an
// earlier one. A pipe is read again only when its chunk is gone, which keeps each stream in order.
//
// Not libssh's ssh_connector: in 0.10 it writes from inside the poll callback, ignores failed
// writes, sends the channel's EOF itself as soon as either pipe ends (before the exit status, and
// while the other stream may still flow), and cannot say when output has gone out, which the
// mid-command faults wait for.
struct Relay {
  Connection* connection;
  bool isStderr;
  int fd;
  char chunk[65536];
  size_t length = 0;
  size_t sent = 0;
  bool eof = false;
  bool watched = false;
  bool closed = false;

  Relay(Connection* c, bool toStderr, int pipeFd) : connection(c), isStderr(toStderr), fd(pipeFd) {}
  bool Drained() const { return sent == length; }
};

int OnCommandOutput(socket_t fd, int, void* userdata) {
  auto* relay = static_cast<Relay*>(userdata);
  if (relay->eof || !relay->Drained()) return 0;
  ssize_t n = read(fd, relay->chunk, sizeof relay->chunk);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n <= 0) {
    relay->eof = true;
    return 0;
  }
  relay->length = static_cast<size_t>(n);
  relay->sent = 0;
  return 0;
}

// Hands the channel as much of the pending chunk as the client's window allows. The session is
// non-blocking here, so the rest simply waits for the next turn of the main loop.
void SendPending(Relay* relay) {
  Connection* c = relay->connection;
  while (!relay->Drained()) {
    uint32_t room = ssh_channel_window_size(c->channel);
    if (room == 0) return;
    size_t left = relay->length - relay->sent;
    uint32_t length = left < room ? static_cast<uint32_t>(left) : room;
    const char* data = relay->chunk + relay->sent;
    int written = relay->isStderr ? ssh_channel_write_stderr(c->channel, data, length)
                                  : ssh_channel_write(c->channel, data, length);
    if (written < 0) {
      c->relayFailed = true;
      return;
    }
    if (written == 0) return;
    relay->sent += static_cast<size_t>(written);
    c->relayedOutput = true;
  }
}

// A pipe is polled only while nothing of it waits for the channel: a readable pipe whose chunk
// cannot be sent would wake the loop again and again. Called only outside ssh_event_dopoll.
void WatchPipe(ssh_event event, Relay* relay) {
  if (relay->closed) return;
  if (relay->eof) {
    if (relay->watched) ssh_event_remove_fd(event, relay->fd);
    close(relay->fd);
    relay->watched = false;
    relay->closed = true;
    return;
  }
  if (relay->Drained() && !relay->watched) {
    relay->watched = ssh_event_add_fd(event, relay->fd, POLLIN, OnCommandOutput, relay) == SSH_OK;
    if (!relay->watched) relay->connection->relayFailed = true;
  } else if (!relay->Drained() && relay->watched) {
    ssh_event_remove_fd(event, relay->fd);
    relay->watched = false;
  }
}

int OnCommandExit(socket_t, int, void* userdata) {
  auto* c = static_cast<Connection*>(userdata);
  if (c->childExited) return 0;
  int status = 0;
  if (waitpid(c->child, &status, WNOHANG) == c->child) {
    c->childExited = true;
    c->childExit = status;
  }
  return 0;
}

// What was relayed reaches the client before the host goes away or goes quiet.
void FlushRelayed(Connection* c) { ssh_blocking_flush(c->session, ClosingLimitSeconds * 1000); }

[[noreturn]] void DropConnection(Connection* c) {
  KillCommand();
  FlushRelayed(c);
  LogFault(*c->options, c->relayedOutput ? "dropped after output" : "dropped");
  shutdown(ssh_get_fd(c->session), SHUT_RDWR);
  _exit(0);
}

[[noreturn]] void EndConnection(Connection* c) {
  KillCommand();
  if (c->session != nullptr) ssh_disconnect(c->session);
  _exit(0);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool PeerGone(Connection* c) {
  return ssh_is_connected(c->session) == 0 || c->peerClosed || c->relayFailed;
}

void SendOutcome(Connection* c) {
  switch (c->options->fault) {
    case Fault::ExitSignal:
      ssh_channel_request_send_exit_signal(c->channel, "TERM", 0, "", "");
      return;
    case Fault::NoExitStatus:
      return;
    default:
      break;
  }
  int status = c->childExit;
  if (WIFEXITED(status)) {
    ssh_channel_request_send_exit_status(c->channel, WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    ssh_channel_request_send_exit_signal(c->channel, name != nullptr ? name : "KILL",
                                         WCOREDUMP(status) ? 1 : 0, "", "");
  }
}

// Reads until the client gives up, sending nothing (or only what `greeting` holds).
[[noreturn]] void StaySilent(int fd, const char* greeting) {
  if (greeting != nullptr) {
    ssize_t ignored = write(fd, greeting, strlen(greeting));
    (void)ignored;
  }
  char chunk[4096];
  while (read(fd, chunk, sizeof chunk) > 0) {
  }
  _exit(0);
}

// drop-mid-command and freeze-mid-command, once the command's first output has gone out.
void ActOutMidCommandFault(Connection* c) {
  if (!c->relayedOutput) return;
  if (c->options->fault == Fault::DropMidCommand) DropConnection(c);
  if (c->options->fault == Fault::FreezeMidCommand) {
    FlushRelayed(c);
    LogFault(*c->options, "froze after output");
    FreezeConnection(c);
  }
}

// Serves the session until the client has started its command; the connection ends when the client
// goes or the set-up limit passes first.
void WaitForCommand(Connection* c, ssh_event event) {
  auto start = std::chrono::steady_clock::now();
  while (!c->execStarted) {
    if (ssh_event_dopoll(event, 1000) == SSH_ERROR) EndConnection(c);
    if ((c->channel != nullptr && c->peerClosed) || ssh_is_connected(c->session) == 0)
      EndConnection(c);
    if (SecondsSince(start) > SetUpLimitSeconds) EndConnection(c);
  }
}

// The command's end as sshd sends it: the outcome, EOF and close, then a short wait for the
// client's close.
[[noreturn]] void CloseSession(Connection* c, ssh_event event) {
  // The outcome goes before EOF and close: clients read it as part of the channel's end.
  SendOutcome(c);
  ssh_channel_send_eof(c->channel);
  ssh_channel_close(c->channel);
  auto start = std::chrono::steady_clock::now();
  while (!c->peerClosed && ssh_is_connected(c->session) != 0 &&
         SecondsSince(start) < ClosingLimitSeconds) {
    if (ssh_event_dopoll(event, 1000) == SSH_ERROR) break;
  }
  EndConnection(c);
}

// silent-banner and stall-kex: the connection never gets as far as libssh.
void ActOutPreSessionFault(const Options& options, int fd) {
  if (options.fault == Fault::SilentBanner) {
    LogFault(options, "silent before the banner");
    StaySilent(fd, nullptr);
  }
  if (options.fault == Fault::StallKex) {
    LogFault(options, "silent after the banner");
    StaySilent(fd, "SSH-2.0-karsode_testhost\r\n");
  }
}

// The session on `fd`, its callbacks in place and its key exchange done. The connection lives for
// the rest of the process: libssh keeps pointers into it.
Connection* AcceptSession(const Options& options, ssh_bind bind, int fd) {
  static Connection c;
  c.options = &options;
  c.session = ssh_new();
  if (c.session == nullptr || ssh_bind_accept_fd(bind, c.session, fd) != SSH_OK) _exit(1);

  c.sessionCallbacks.userdata = &c;
  c.sessionCallbacks.global_request_function = OnGlobalRequest;
  ssh_callbacks_init(&c.sessionCallbacks);
  ssh_set_callbacks(c.session, &c.sessionCallbacks);
  // Set before key exchange: libssh dispatches authentication as soon as it arrives.
  c.serverCallbacks.userdata = &c;
  c.serverCallbacks.auth_password_function = OnAuthPassword;
  c.serverCallbacks.auth_none_function = OnAuthNone;
  c.serverCallbacks.service_request_function = OnServiceRequest;
  c.serverCallbacks.channel_open_request_session_function = OnSessionChannelOpen;
  ssh_callbacks_init(&c.serverCallbacks);
  ssh_set_server_callbacks(c.session, &c.serverCallbacks);
  ssh_set_message_callback(c.session, OnMessage, &c);
  unsigned int methods = (options.allowPassword ? SSH_AUTH_METHOD_PASSWORD : 0U) |
                         (options.allowKeyboardInteractive ? SSH_AUTH_METHOD_INTERACTIVE : 0U);
  ssh_set_auth_methods(c.session, static_cast<int>(methods));

  if (ssh_handle_key_exchange(c.session) != SSH_OK) EndConnection(&c);
  return &c;
}

// exit-status-no-close: the exit status goes out as soon as the command's process exits, as
// sshd sends it, and then neither the end of the output nor a close ever follows.
struct HeldOutcome {
  bool sent = false;
  std::chrono::steady_clock::time_point time = std::chrono::steady_clock::now();
};

void ActOutExitStatusNoClose(Connection* c, HeldOutcome* outcome) {
  if (c->childExited && !outcome->sent) {
    SendOutcome(c);
    FlushRelayed(c);
    // After the act, unlike the others: a command may wait for this line to know that the
    // outcome has gone out.
    LogFault(*c->options, "exit status sent, no close to follow");
    outcome->sent = true;
    outcome->time = std::chrono::steady_clock::now();
  }
  if (outcome->sent && SecondsSince(outcome->time) > SetUpLimitSeconds) EndConnection(c);
}

// One wait of the relay loop: for the session, the command's pipes, and the command's end, which
// without a pidfd is looked for every 100 ms.
void PollCommand(Connection* c, ssh_event event, bool* watchingExit) {
  int timeout = *watchingExit ? -1 : 100;
  if (ssh_event_dopoll(event, timeout) == SSH_ERROR) EndConnection(c);
  if (!*watchingExit) OnCommandExit(-1, 0, c);
  // Removed here rather than in its callback, while libssh is not walking the poll set.
  if (*watchingExit && c->childExited) {
    ssh_event_remove_fd(event, c->pidFd);
    *watchingExit = false;
  }
}

// Relays the command's output and error to the channel until both have ended and the command has
// exited; the connection ends instead when the client goes or a fault says so.
void RelayCommand(Connection* c, ssh_event event) {
  Relay outRelay(c, false, c->stdoutFd);
  Relay errRelay(c, true, c->stderrFd);
  HeldOutcome heldOutcome;
  bool watchingExit = c->pidFd >= 0;
  if (watchingExit) ssh_event_add_fd(event, c->pidFd, POLLIN, OnCommandExit, c);

  // Non-blocking while output is relayed, so that no write waits for the client's window.
  ssh_set_blocking(c->session, 0);
  for (;;) {
    for (Relay* relay : {&outRelay, &errRelay}) {
      SendPending(relay);
      WatchPipe(event, relay);
    }
    if (PeerGone(c)) EndConnection(c);
    ActOutMidCommandFault(c);
    if (c->options->fault == Fault::ExitStatusNoClose) {
      ActOutExitStatusNoClose(c, &heldOutcome);
    } else if (outRelay.closed && errRelay.closed && c->childExited) {
      // A stream ends only after all of it was sent: its EOF is only seen once its chunk is gone.
      // Both pipes are out of the poll set by now, so the relays may go.
      break;
    }
    PollCommand(c, event, &watchingExit);
  }
  ssh_set_blocking(c->session, 1);
}

[[noreturn]] void ServeConnection(const Options& options, ssh_bind bind, int fd) {
  ActOutPreSessionFault(options, fd);
  Connection* c = AcceptSession(options, bind, fd);

  ssh_event event = ssh_event_new();
  if (event == nullptr || ssh_event_add_session(event, c->session) != SSH_OK) EndConnection(c);

  WaitForCommand(c, event);
  RelayCommand(c, event);
  commandGroup = 0;
  if (options.fault == Fault::DropMidCommand) DropConnection(c);

  CloseSession(c, event);
}

// ---- The listener ----

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t childEnded = 0;

void OnStop(int) { stopRequested = 1; }
void OnChildEnded(int) { childEnded = 1; }

int ListenOn(const std::string& address, int* port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else {
    return -1;
  }
  int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (storage.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 128) != 0) {
    close(fd);
    return -1;
  }
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  return fd;
}

void ReapChildren(std::set<pid_t>* children) {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) children->erase(pid);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    fputs(Usage, stderr);
    return 2;
  }
  mkdir(options.stateDir.c_str(), 0700);

  ssh_key key = LoadOrCreateHostKey(options.stateDir);
  if (key == nullptr) {
    fprintf(stderr, "karsode-testhost: cannot load or create the host key in %s\n",
            options.stateDir.c_str());
    return 1;
  }
  char* publicKey = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &publicKey) != SSH_OK) return 1;
  std::string keyLine = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + publicKey;
  ssh_string_free_char(publicKey);

  int port = 0;
  int listenFd = ListenOn(options.listen, &port);
  if (listenFd < 0) {
    fprintf(stderr, "karsode-testhost: cannot listen on %s: %s\n", options.listen.c_str(),
            strerror(errno));
    return 1;
  }

  ssh_bind bind = ssh_bind_new();
  bool noConfig = false;
  if (bind == nullptr ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &noConfig) != 0 ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    fputs("karsode-testhost: cannot set up libssh\n", stderr);
    return 1;
  }

  sigset_t handled, none;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGCHLD);
  sigemptyset(&none);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnChildEnded;
  sigaction(SIGCHLD, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Written only once the socket listens, so that whoever reads them can connect at once.
  std::string portText = std::to_string(port) + "\n";
  std::string knownHostsLine =
      "[" + options.listen + "]:" + std::to_string(port) + " " + keyLine + "\n";
  if (!WriteFileAtomically(options.stateDir + "/known_hosts_line", knownHostsLine, 0644) ||
      !WriteFileAtomically(options.stateDir + "/port", portText, 0644)) {
    fputs("karsode-testhost: cannot write to the state directory\n", stderr);
    return 1;
  }

  std::set<pid_t> children;
  while (stopRequested == 0) {
    pollfd listening{listenFd, POLLIN, 0};
    int ready = ppoll(&listening, 1, nullptr, &none);
    if (childEnded != 0) {
      childEnded = 0;
      ReapChildren(&children);
    }
    if (ready <= 0 || (listening.revents & POLLIN) == 0) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      close(listenFd);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(0);
      action.sa_handler = OnConnectionTerminate;
      sigaction(SIGTERM, &action, nullptr);
      sigaction(SIGINT, &action, nullptr);
      signal(SIGCHLD, SIG_DFL);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      ServeConnection(options, bind, fd);
    }
    close(fd);
    if (pid > 0) children.insert(pid);
  }

  for (pid_t pid : children) kill(pid, SIGTERM);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  close(listenFd);
  ssh_bind_free(bind);
  return 0;
}
