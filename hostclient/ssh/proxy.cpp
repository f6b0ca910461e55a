// Running proxy commands and the jump ssh.
#include "hostclient/ssh/proxy.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/child_process.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/failure_causes.h"
#include "hostclient/ssh/local_user.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/paths.h"
#include "hostclient/ssh/user_config.h"
#include "hostclient/ssh/user_shell.h"

namespace sshclient {
namespace {

// As much of the proxy's error output as is kept: its first lines say why it failed.
const size_t kMaxErrorOutput = 8192;
// How long a proxy has to end on SIGTERM before SIGKILL, and how long its error output is waited
// for once its connection has ended.
const int kGraceMilliseconds = 1000;
const int kErrorOutputMilliseconds = 2000;

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Waits until `fd` is readable or `milliseconds` pass.
bool WaitReadable(int fd, long milliseconds) {
  const Deadline until(Clock::now() + std::chrono::milliseconds(milliseconds));
  for (;;) {
    pollfd entry = {fd, POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(until.RemainingMilliseconds()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The ssh that PATH finds, as execvp would look for it; empty when there is none.
std::string FindSshInPath() {
  const char* variable = getenv("PATH");
  const std::string path = variable != nullptr ? variable : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    std::string directory = path.substr(start, colon - start);
    if (directory.empty()) directory = ".";
    std::string candidate = directory + "/ssh";
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

// A value of the jump ssh's configuration file, quoted as ssh reads quotes.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string QuotedFiles(const std::vector<std::string>& files) {
  if (files.empty()) return "none";
  std::string text;
  for (const std::string& file : files) text += (text.empty() ? "" : " ") + Quoted(file);
  return text;
}

}  // namespace

class Proxy {
 public:
  ~Proxy() {
    if (pid > 0) {
      SignalChildGroup(pid, SIGTERM);
      if (pidFd >= 0) WaitReadable(pidFd, kGraceMilliseconds);
      // The leader is not reaped yet, so that its group cannot have gone to anyone else.
      SignalChildGroup(pid, SIGKILL);
      int status = 0;
      ReapChild(pid, &status);
    }
    if (drainer.joinable()) {
      const char wake = 1;
      while (write(wakeFds[1], &wake, 1) < 0 && errno == EINTR) {
      }
      drainer.join();
    }
    for (int* fd : {&pidFd, &errorRead, &wakeFds[0], &wakeFds[1], &configFd}) CloseIfOpen(fd);
    if (!configPath.empty()) unlink(configPath.c_str());
    if (!configFolder.empty()) rmdir(configFolder.c_str());
  }

  // Reads the proxy's error output until its end or until woken, keeping its start.
  void Drain() {
    char buffer[4096];
    for (;;) {
      pollfd entries[2] = {{errorRead, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
      int ready = poll(entries, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || entries[1].revents != 0) break;
      ssize_t got = read(errorRead, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      std::lock_guard<std::mutex> lock(mutex);
      errorOutput.append(buffer,
                         std::min(static_cast<size_t>(got), kMaxErrorOutput - errorOutput.size()));
    }
    std::lock_guard<std::mutex> lock(mutex);
    errorEnded = true;
    ended.notify_all();
  }

  pid_t pid = -1;
  int pidFd = -1;
  int errorRead = -1;
  int wakeFds[2] = {-1, -1};
  // The jump ssh's configuration file, in a folder that only we may enter, removed with the
  // proxy. A file, since ssh opens it by its path: our own descriptors, by /proc, are out of the
  // reach of the jump ssh as of any other process, karsode being undumpable.
  int configFd = -1;
  std::string configFolder;
  std::string configPath;
  std::thread drainer;
  std::mutex mutex;
  std::condition_variable ended;
  std::string errorOutput;
  bool errorEnded = false;
  // The jump hosts that the jump ssh goes through, first hop first; none for a proxy command.
  std::vector<std::string> jumpHosts;
};

void ProxyDeleter::operator()(Proxy* proxy) const { delete proxy; }

namespace {

// What the jump ssh reads a hop's configuration for: its name, port and user as the chain gives
// them. The same three always give the same configuration.
ConfigurationRequest HopRequest(const HostConfiguration::JumpHop& hop,
                                const ProxyRequest& request) {
  ConfigurationRequest hopRequest;
  hopRequest.host = hop.host;
  hopRequest.port = hop.port > 0 ? hop.port : 0;
  hopRequest.user = hop.user.empty() ? request.user : hop.user;
  hopRequest.sshDirectory = request.sshDirectory;
  return hopRequest;
}

// Refuses a chain on which the jump ssh would go round for ever: ssh reaches the later hops of a
// chain through the earlier ones, as its command line says, but the first through that hop's own
// ProxyJump, and so on down. A hop met again on the way down (`Host *` with `ProxyJump bastion`
// and no `!bastion`) would start one ssh after another, without end. A hop whose configuration
// karsode's reader refuses ends the walk: that is for ssh to judge there, as before. `below`
// gets the hops found on the way down, which the jump ssh goes through too.
ReturnCode CheckJumpChain(const HostConfiguration& configured, const ProxyRequest& request,
                          const Deadline& deadline,
                          std::vector<HostConfiguration::JumpHop>* below) {
  below->clear();
  std::vector<std::string> passed;
  HostConfiguration::JumpHop hop = configured.jumpHops.front();
  for (;;) {
    const ConfigurationRequest hopRequest = HopRequest(hop, request);
    const std::string key = AsciiLowered(hopRequest.host) + "\n" + std::to_string(hopRequest.port) +
                            "\n" + hopRequest.user;
    if (std::find(passed.begin(), passed.end(), key) != passed.end()) return kConfigurationError;
    passed.push_back(key);
    HostConfiguration hopConfigured;
    ReturnCode code = ReadHostConfiguration(hopRequest, deadline.end(), &hopConfigured);
    if (code == kConfigurationError) return kOk;
    if (code != kOk) return code;
    if (!hopConfigured.proxyCommand.empty() || hopConfigured.jumpHops.empty()) return kOk;
    below->insert(below->end(), hopConfigured.jumpHops.begin(), hopConfigured.jumpHops.end());
    hop = hopConfigured.jumpHops.front();
  }
}

// The keys ssh tries when no IdentityFile applies, in its order, below the SSH directory.
const char* const kDefaultIdentities[] = {"id_rsa",        "id_ecdsa", "id_ecdsa_sk", "id_ed25519",
                                          "id_ed25519_sk", "id_xmss",  "id_dsa"};

// A hop's lines for a jump ssh whose home, the passwd entry's, is not karsode's: ssh puts that
// home wherever a value begins with "~" (its default keys, known_hosts files and agent sockets
// among them), whatever HOME says. So the hop gets, ahead of the user's files, the
// known_hosts and revoked-keys files karsode's reader gives for it, and ssh's default keys under
// karsode's SSH directory where no IdentityFile applies (ssh adds its own only then). A line of
// the user's that ssh would still expand against the passwd entry's home cannot be overridden
// (keys and certificates add up, the first agent socket wins): the run is refused before any ssh
// starts. Includes need nothing: ssh finds "~" and relative ones by glob, which takes HOME.
ReturnCode HomeLines(const HostConfiguration::JumpHop& hop, const HostConfiguration& hopConfigured,
                     const ProxyRequest& request, const LocalUser& localUser, std::string* text) {
  if (!hopConfigured.passwdHomeLine.empty()) {
    return NoteCause(kConfigurationError,
                     "jump host " + hop.host + ": the jump ssh would expand \"" +
                         hopConfigured.passwdHomeLine + "\" against the passwd entry's home " +
                         localUser.home + ", not against HOME; give the path in full");
  }
  *text += "Host " + Quoted(hop.host) + "\n  UserKnownHostsFile " +
           QuotedFiles(hopConfigured.userKnownHostsFiles) + "\n  GlobalKnownHostsFile " +
           QuotedFiles(hopConfigured.globalKnownHostsFiles) + "\n";
  if (!hopConfigured.revokedHostKeysFile.empty()) {
    *text += "  RevokedHostKeys " + Quoted(hopConfigured.revokedHostKeysFile) + "\n";
  }
  if (!hopConfigured.identityFileApplies) {
    for (const char* name : kDefaultIdentities) {
      *text += "  IdentityFile " + Quoted(request.sshDirectory + "/" + name) + "\n";
    }
  }
  return kOk;
}

// The jump ssh's configuration: settings that keep it from asking anything, from trusting a key
// it does not know, and from leaving anything running, ahead of everything else (ssh takes the
// first value it finds, and passes the file on to the ssh of every further hop). When ssh's home
// (the passwd entry's) is not karsode's ($HOME), the lines of HomeLines for each hop, the hops
// that the hops' own configuration adds (`below`) too. Then karsode's own configuration files,
// by their full paths.
ReturnCode JumpConfiguration(const HostConfiguration& configured, const ProxyRequest& request,
                             const std::vector<HostConfiguration::JumpHop>& below,
                             const Deadline& deadline, std::string* text) {
  // BatchMode turns off ssh's password, keyboard-interactive and passphrase prompts and its host
  // key questions; AddKeysToAgent ask or confirm would still have it ask through askpass.
  *text =
      "BatchMode yes\n"
      "AddKeysToAgent no\n"
      "StrictHostKeyChecking yes\n"
      "UpdateHostKeys no\n"
      "VerifyHostKeyDNS no\n"
      "KnownHostsCommand none\n"
      "ControlMaster no\n"
      "ControlPath none\n"
      "ControlPersist no\n"
      "PermitLocalCommand no\n";
  const LocalUser localUser = LookUpLocalUser();
  const bool sameHome = !localUser.home.empty() &&
                        localUser.home + "/" + kUserSshDirectoryName == request.sshDirectory;
  std::vector<HostConfiguration::JumpHop> hops = configured.jumpHops;
  hops.insert(hops.end(), below.begin(), below.end());
  if (!sameHome) {
    for (const HostConfiguration::JumpHop& hop : hops) {
      const ConfigurationRequest hopRequest = HopRequest(hop, request);
      HostConfiguration hopConfigured;
      ReturnCode code = ReadHostConfiguration(hopRequest, deadline.end(), &hopConfigured);
      if (code == kOk) code = HomeLines(hop, hopConfigured, request, localUser, text);
      if (code != kOk) return code;
    }
  }
  *text += "Match all\nInclude " + Quoted(request.sshDirectory + "/" + kUserConfigName) +
           "\nInclude " + Quoted(kSystemSshConfigPath) + "\n";
  return kOk;
}

// The file in a new folder of ours under $TMPDIR (an absolute one) or /tmp.
ReturnCode WriteConfigurationFile(const std::string& text, Proxy* proxy, std::string* path) {
  const char* temporary = getenv("TMPDIR");
  std::string folder = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
  folder += "/karsode-jump-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return MapStartFailure(errno);
  proxy->configFolder = folder;
  const std::string file = folder + "/config";
  proxy->configFd =
      open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (proxy->configFd < 0) return MapStartFailure(errno);
  proxy->configPath = file;
  size_t written = 0;
  while (written < text.size()) {
    ssize_t wrote = write(proxy->configFd, text.data() + written, text.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return MapStartFailure(errno);
    written += static_cast<size_t>(wrote);
  }
  *path = file;
  return kOk;
}

// ssh's own command line for a jump host, as ssh builds it for itself, with our file.
ReturnCode JumpCommandLine(const HostConfiguration& configured, const ProxyRequest& request,
                           const Deadline& deadline, Proxy* proxy, std::vector<std::string>* argv) {
  const std::string ssh = FindSshInPath();
  if (ssh.empty()) {
    return NoteCause(MapClientCause(ClientCause::kNoJumpSsh),
                     "ProxyJump names jump hosts, and there is no ssh in PATH to reach them");
  }
  std::string text, path;
  std::vector<HostConfiguration::JumpHop> below;
  ReturnCode code = CheckJumpChain(configured, request, deadline, &below);
  if (code == kOk) code = JumpConfiguration(configured, request, below, deadline, &text);
  if (code == kOk) code = WriteConfigurationFile(text, proxy, &path);
  if (code != kOk) return code;
  const HostConfiguration::JumpHop& last = configured.jumpHops.back();
  *argv = {ssh};
  if (!last.user.empty()) argv->insert(argv->end(), {"-l", last.user});
  if (last.port > 0) argv->insert(argv->end(), {"-p", std::to_string(last.port)});
  if (!configured.jumpExtra.empty()) argv->insert(argv->end(), {"-J", configured.jumpExtra});
  argv->insert(
      argv->end(),
      {"-F", path, "-W",
       "[" + AsciiLowered(configured.host) + "]:" + std::to_string(configured.port), last.host});
  return kOk;
}

// The user's proxy command, run as ssh runs it: by the user's shell with "exec" in front.
ReturnCode ProxyCommandLine(const HostConfiguration& configured, std::vector<std::string>* argv) {
  std::string shell;
  if (!FindUserShell(&shell)) return MapClientCause(ClientCause::kRelativeShell);
  *argv = {shell, "-c", "exec " + configured.proxyCommand};
  return kOk;
}

// Our environment for the jump ssh, without what would let it ask anybody anything: ssh runs the
// askpass program (a dialog on a desktop) wherever a display is named or SSH_ASKPASS_REQUIRE
// forces it, and SSH_ASKPASS_REQUIRE=never has it never run one. Whatever else ssh reads from the
// environment (the agent's socket among it) stays.
std::vector<std::string> JumpEnvironment() {
  static const char* const kDropped[] = {"SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "DISPLAY",
                                         "WAYLAND_DISPLAY"};
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (std::find(std::begin(kDropped), std::end(kDropped), name) == std::end(kDropped)) {
      environment.push_back(text);
    }
  }
  environment.emplace_back("SSH_ASKPASS_REQUIRE=never");
  return environment;
}

std::vector<const char*> Pointers(const std::vector<std::string>& words) {
  std::vector<const char*> pointers;
  pointers.reserve(words.size() + 1);
  for (const std::string& word : words) pointers.push_back(word.c_str());
  pointers.push_back(nullptr);
  return pointers;
}

// Forks and runs `argv` with `connection` as its input and output and `errorWrite` as its error
// output, and with `environment` in place of ours unless it is empty, and starts reading that.
ReturnCode Launch(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  int connection, int errorWrite, Proxy* proxy) {
  const std::vector<const char*> pointers = Pointers(argv);
  const std::vector<const char*> variables = Pointers(environment);
  if (pipe2(proxy->wakeFds, O_CLOEXEC) != 0) return MapStartFailure(errno);
  pid_t pid = ForkChild();
  if (pid < 0) return MapStartFailure(errno);
  if (pid == 0) {
    ExecChild(pointers.data(), connection, connection, errorWrite,
              environment.empty() ? nullptr : variables.data());
  }
  proxy->pid = pid;
  proxy->pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  try {
    proxy->drainer = std::thread([proxy] { proxy->Drain(); });
  } catch (const std::system_error& failure) {
    return MapStartFailure(failure.code().value());
  }
  return kOk;
}

}  // namespace

bool UsesProxy(const HostConfiguration& configured) {
  return !configured.proxyCommand.empty() || !configured.jumpHops.empty();
}

ReturnCode StartProxy(const HostConfiguration& configured, const ProxyRequest& request,
                      const Deadline& deadline, int* connectionFd, ProxyPointer* proxy) {
  *connectionFd = -1;
  proxy->reset(new Proxy);
  for (const HostConfiguration::JumpHop& hop : configured.jumpHops) {
    (*proxy)->jumpHosts.push_back(hop.host);
  }
  std::vector<std::string> argv, environment;
  ReturnCode code = configured.jumpHops.empty()
                        ? ProxyCommandLine(configured, &argv)
                        : JumpCommandLine(configured, request, deadline, proxy->get(), &argv);
  if (code != kOk) return code;
  if (!configured.jumpHops.empty()) environment = JumpEnvironment();
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return MapSocketFailure(errno);
  int errorEnds[2] = {-1, -1};
  if (pipe2(errorEnds, O_CLOEXEC) != 0) {
    int error = errno;
    close(ends[0]);
    close(ends[1]);
    return MapStartFailure(error);
  }
  (*proxy)->errorRead = errorEnds[0];
  code = Launch(argv, environment, ends[1], errorEnds[1], proxy->get());
  close(ends[1]);
  close(errorEnds[1]);
  if (code != kOk || fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) != 0) {
    close(ends[0]);
    return code != kOk ? code : MapSocketFailure(errno);
  }
  *connectionFd = ends[0];
  return kOk;
}

ReturnCode ProxyFailureCode(Proxy* proxy, const Deadline& deadline) {
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(kErrorOutputMilliseconds);
  if (deadline.end() < until) until = deadline.end();
  std::unique_lock<std::mutex> lock(proxy->mutex);
  proxy->ended.wait_until(lock, until, [proxy] { return proxy->errorEnded; });
  return NoteProxyFailure(MapProxyFailure(proxy->errorOutput), proxy->jumpHosts,
                          proxy->errorOutput);
}

}  // namespace sshclient
