// The SSH configuration, read by us rather than by libssh. libssh's reader cannot hold names with
// '_', waits without end on a file that is a FIFO, passes over files it cannot read, and runs
// Match exec commands with our standard error and without a time limit. Here every file is opened
// only when it is a regular file, Host and Match are judged as OpenSSH's ssh judges them, and what
// applies is handed to libssh option by option.
#include "hostclient/ssh/user_config.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/local_file.h"
#include "hostclient/ssh/match.h"
#include "hostclient/ssh/system_name.h"

namespace sshclient {
namespace {

using Clock = std::chrono::steady_clock;

const char kSystemDirectory[] = "/etc/ssh";
// As deep as OpenSSH lets Include go.
const int kMaxIncludeDepth = 16;
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A user name that can stand in a shell command as plain text: no control characters, none of
// the shell's quoting, grouping or redirection characters, no leading '-' (nor one after a blank)
// that would read as an option, and no backslash at the end.
bool IsPlainUserName(const std::string& user) {
  if (!user.empty() && user[0] == '-') return false;
  for (size_t i = 0; i < user.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(user[i]);
    char next = i + 1 < user.size() ? user[i + 1] : '\0';
    if (c < 0x20 || c == 0x7f || strchr("'`\";&<>|(){}", c) != nullptr) return false;
    if (IsSpace(user[i]) && next == '-') return false;
    if (user[i] == '\\' && i + 1 == user.size()) return false;
  }
  return true;
}

// The whole of a configuration file. A file that is not there is no configuration; one that is
// there but is not a regular file we can read is an error, never waited on.
ReturnCode ReadConfigurationFile(const std::string& path, bool* found, std::string* text) {
  LocalFileState state = ReadLocalFile(path, text);
  *found = state == LocalFileState::kRead;
  return state == LocalFileState::kUnusable ? kConfigurationError : kOk;
}

// One line split as ssh splits it: a keyword, ended by a blank or one '=', then arguments
// separated by blanks, in which double or single quotes keep blanks together and a backslash
// keeps the quote, backslash or blank after it as it is; '#' where an argument would start begins
// a comment. False for a quote that is not closed.
bool SplitLine(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < line.size() && IsSpace(line[i])) ++i;
  };
  skipSpace();
  if (i == line.size() || line[i] == '#') return true;
  size_t start = i;
  while (i < line.size() && !IsSpace(line[i]) && line[i] != '=') ++i;
  words->push_back(line.substr(start, i - start));
  skipSpace();
  if (i < line.size() && line[i] == '=') {
    ++i;
    skipSpace();
  }
  while (i < line.size()) {
    if (line[i] == '#') break;
    std::string word;
    char quote = 0;
    for (; i < line.size(); ++i) {
      char c = line[i];
      char next = i + 1 < line.size() ? line[i + 1] : '\0';
      if (c == '\\' &&
          (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' '))) {
        word += next;
        ++i;
      } else if (quote == 0 && IsSpace(c)) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    }
    if (quote != 0) return false;
    words->push_back(word);
    skipSpace();
  }
  return true;
}

// A list of patterns, some of them negated with '!': a match of a negated one excludes the text
// whatever else matches.
bool MatchPatterns(const std::string& text, const std::vector<std::string>& patterns) {
  bool matched = false;
  for (const std::string& pattern : patterns) {
    bool negated = !pattern.empty() && pattern[0] == '!';
    if (MatchWildcard(text, negated ? pattern.substr(1) : pattern)) {
      if (negated) return false;
      matched = true;
    }
  }
  return matched;
}

std::vector<std::string> SplitCommas(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    parts.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

std::string LocalUserName() {
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::string();
}

std::string LocalHostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// Runs a Match exec command as ssh does, through the user's shell, and says whether it exited
// with status 0. It gets no terminal (a session of its own), no input, and both its outputs go
// to /dev/null, so that it can neither ask nor write anything where our reader would see it.
// Still running at the deadline, it is killed with everything it started in its session.
ReturnCode RunMatchCommand(const std::string& command, Clock::time_point deadline,
                           bool* succeeded) {
  const char* shellVariable = getenv("SHELL");
  const std::string shell =
      shellVariable != nullptr && shellVariable[0] == '/' ? shellVariable : "/bin/sh";
  // Everything the child needs is made before fork: between fork and exec it may only make
  // calls that are safe in a copy of a process that had threads.
  const char* argv[] = {shell.c_str(), "-c", command.c_str(), nullptr};
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return kGeneralFailure;
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    close(devNull);
    return error == ENOMEM ? kOutOfMemory : kGeneralFailure;
  }
  if (pid == 0) {
    setsid();
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    // Should we have started with one of the three closed, /dev/null took its number and the
    // dup2 onto itself left it marked close-on-exec.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) fcntl(fd, F_SETFD, 0);
    // Nothing else we hold, nor what our caller left open above the three (a copy of its error
    // output, say), reaches the command.
    closefrom(STDERR_FILENO + 1);
    // The command starts as a shell would start it, whatever we block or ignore.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(devNull);

  int status = 0;
  long pauseMicroseconds = 500;
  for (;;) {
    pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) break;
    bool lost = reaped < 0 && errno != EINTR;
    auto now = Clock::now();
    if (lost || now >= deadline) {
      // The child made itself the leader of a new session and process group; before it has got
      // that far, only the child itself exists to be killed.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (!lost && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return lost ? kGeneralFailure : kConfigurationError;
    }
    long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
    long pause = std::min(pauseMicroseconds, left);
    timespec wait = {pause / 1000000, (pause % 1000000) * 1000};
    nanosleep(&wait, nullptr);
    pauseMicroseconds = std::min(pauseMicroseconds * 2, 20000L);
  }
  // ssh gives up on a command that was ended by a signal, rather than read it as "no match".
  if (!WIFEXITED(status)) return kConfigurationError;
  *succeeded = WEXITSTATUS(status) == 0;
  return kOk;
}

class Reader {
 public:
  Reader(const ConfigurationRequest& request, Clock::time_point deadline,
         HostConfiguration* configuration)
      : request_(request), deadline_(deadline), configuration_(configuration) {
    home_ = request.sshDirectory;
    size_t slash = home_.rfind('/');
    home_ = slash == std::string::npos ? std::string() : home_.substr(0, slash);
    if (home_.empty()) home_ = "/";
    originalHost_ = Lower(request.host);
  }

  ReturnCode ReadTopFile(const std::string& path, bool userFile) {
    bool active = true;
    return ReadFile(path, userFile, 0, false, &active);
  }

  void Finish() {
    configuration_->host = CurrentHost();
    configuration_->port = CurrentPort();
  }

 private:
  int CurrentPort() const {
    if (request_.port != 0) return request_.port;
    return port_ != 0 ? port_ : 22;
  }

  // The host that Match host is judged against: the HostName found so far, or the name given.
  std::string CurrentHost() const { return hostName_.empty() ? request_.host : hostName_; }

  ReturnCode ReadFile(const std::string& path, bool userFile, int depth, bool neverMatch,
                      bool* active) {
    // Include fans out: a configuration of many files must stay inside set-up's time too.
    if (depth > kMaxIncludeDepth || Clock::now() >= deadline_) return kConfigurationError;
    bool found = false;
    std::string text;
    ReturnCode code = ReadConfigurationFile(path, &found, &text);
    if (code != kOk || !found) return code;
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (!SplitLine(text.substr(start, end - start), &words)) return kConfigurationError;
      start = end + 1;
      if (words.empty()) continue;
      code = ReadLine(words, userFile, depth, neverMatch, active);
      if (code != kOk) return code;
    }
    return kOk;
  }

  ReturnCode ReadLine(const std::vector<std::string>& words, bool userFile, int depth,
                      bool neverMatch, bool* active) {
    const std::string keyword = Lower(words[0]);
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    if (keyword == "host") {
      if (arguments.empty()) return kConfigurationError;
      // As in ssh, Host patterns match the name as given, letter case and all (Match host and
      // originalhost do not mind case).
      *active = !neverMatch && MatchPatterns(request_.host, arguments);
      return kOk;
    }
    if (keyword == "match") {
      bool matched = false;
      ReturnCode code = ReadMatch(arguments, neverMatch, &matched);
      *active = !neverMatch && matched;
      return code;
    }
    if (keyword == "include") {
      if (arguments.empty()) return kConfigurationError;
      for (const std::string& argument : arguments) {
        ReturnCode code = ReadInclude(argument, userFile, depth, neverMatch || !*active, active);
        if (code != kOk) return code;
      }
      return kOk;
    }
    return ReadSetting(keyword, arguments, *active);
  }

  // Values are checked wherever they stand, as ssh checks them; they count only where active,
  // and the first value found for a keyword wins.
  ReturnCode ReadSetting(const std::string& keyword, const std::vector<std::string>& arguments,
                         bool active) {
    const bool counts = active && seen_.count(keyword) == 0;
    if (keyword == "hostname") {
      std::string expanded;
      if (arguments.size() != 1 || !ExpandHostName(arguments[0], &expanded)) {
        return kConfigurationError;
      }
      if (counts) hostName_ = expanded;
    } else if (keyword == "port") {
      int port = 0;
      if (arguments.size() != 1 || !ParsePort(arguments[0], &port)) return kConfigurationError;
      if (counts) port_ = port;
    } else if (keyword == "ciphers" || keyword == "macs" || keyword == "kexalgorithms" ||
               keyword == "hostkeyalgorithms") {
      if (arguments.size() != 1 || arguments[0].empty()) return kConfigurationError;
      // OpenSSH's "+", "-" and "^" change its own default list; libssh takes whole lists only
      // and its reader used to pass over such lines, so they leave libssh's default as it is.
      const std::string& list = arguments[0];
      bool modifier = list[0] == '+' || list[0] == '-' || list[0] == '^';
      if (counts && !modifier) AddAlgorithms(keyword, list);
    } else if (keyword == "compression") {
      std::string value = arguments.size() == 1 ? Lower(arguments[0]) : std::string();
      if (value != "yes" && value != "no") return kConfigurationError;
      if (counts) configuration_->settings.emplace_back(SSH_OPTIONS_COMPRESSION, value);
    } else {
      // Everything else is ours to decide (user, host keys, time limits, sign-on) or has no
      // meaning here (forwarding, proxies: we connect ourselves).
      return kOk;
    }
    if (active) seen_.insert(keyword);
    return kOk;
  }

  void AddAlgorithms(const std::string& keyword, const std::string& list) {
    auto& settings = configuration_->settings;
    if (keyword == "ciphers") {
      settings.emplace_back(SSH_OPTIONS_CIPHERS_C_S, list);
      settings.emplace_back(SSH_OPTIONS_CIPHERS_S_C, list);
    } else if (keyword == "macs") {
      settings.emplace_back(SSH_OPTIONS_HMAC_C_S, list);
      settings.emplace_back(SSH_OPTIONS_HMAC_S_C, list);
    } else if (keyword == "kexalgorithms") {
      settings.emplace_back(SSH_OPTIONS_KEY_EXCHANGE, list);
    } else {
      settings.emplace_back(SSH_OPTIONS_HOSTKEYS, list);
    }
  }

  // A number from 1 to 65535, or, as ssh also takes, the name of a TCP service.
  static bool ParsePort(const std::string& text, int* port) {
    if (text.empty()) return false;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return ParsePortNumber(text, port);
    }
    servent entry;
    servent* found = nullptr;
    char buffer[4096];
    if (getservbyname_r(text.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr) {
      return false;
    }
    *port = ntohs(static_cast<uint16_t>(found->s_port));
    return *port != 0;
  }

  // HostName takes %h (the name given) and %%. The result goes to the resolver and into
  // known_hosts lookups: printable, no blanks, not an option.
  bool ExpandHostName(const std::string& value, std::string* expanded) const {
    expanded->clear();
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '%') {
        *expanded += value[i];
      } else if (i + 1 < value.size() && value[i + 1] == '%') {
        *expanded += '%';
        ++i;
      } else if (i + 1 < value.size() && value[i + 1] == 'h') {
        *expanded += request_.host;
        ++i;
      } else {
        return false;
      }
    }
    if (expanded->empty() || expanded->size() > kMaxSystemNameLength || (*expanded)[0] == '-') {
      return false;
    }
    return std::all_of(expanded->begin(), expanded->end(), [](char c) {
      return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f;
    });
  }

  // The escapes ssh offers in Match exec, as far as they have a meaning here.
  bool ExpandCommand(const std::string& value, std::string* expanded) const {
    expanded->clear();
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '%') {
        *expanded += value[i];
        continue;
      }
      if (++i == value.size()) return false;
      switch (value[i]) {
        case '%':
          *expanded += '%';
          break;
        case 'd':
          *expanded += home_;
          break;
        case 'h':
          *expanded += CurrentHost();
          break;
        case 'i':
          *expanded += std::to_string(getuid());
          break;
        case 'L': {
          std::string name = LocalHostName();
          *expanded += name.substr(0, name.find('.'));
          break;
        }
        case 'l':
          *expanded += LocalHostName();
          break;
        case 'n':
          *expanded += request_.host;
          break;
        case 'p':
          *expanded += std::to_string(CurrentPort());
          break;
        case 'r':
          // The user name comes from our caller, not from the configuration: one that the shell
          // would read as more than a word of text is refused, as newer ssh refuses it.
          if (!IsPlainUserName(request_.user)) return false;
          *expanded += request_.user;
          break;
        case 'u':
          *expanded += LocalUserName();
          break;
        default:
          return false;
      }
    }
    return true;
  }

  // Match: every criterion must hold. "canonical" and "final" are taken as holding, as libssh
  // took them: we do not canonicalise names, and there is only one pass.
  ReturnCode ReadMatch(const std::vector<std::string>& arguments, bool neverMatch, bool* matched) {
    if (arguments.empty()) return kConfigurationError;
    bool result = true;
    bool all = false;
    int criteria = 0;
    for (size_t i = 0; i < arguments.size();) {
      std::string attribute = Lower(arguments[i++]);
      bool negate = !attribute.empty() && attribute[0] == '!';
      if (negate) attribute.erase(0, 1);
      if (attribute == "canonical" || attribute == "final") continue;
      if (attribute == "all") {
        all = true;
        if (negate) result = false;
        continue;
      }
      ++criteria;
      if (i == arguments.size()) return kConfigurationError;
      const std::string& value = arguments[i++];
      bool holds = false;
      if (attribute == "host") {
        holds = MatchPatterns(Lower(CurrentHost()), SplitCommas(Lower(value)));
      } else if (attribute == "originalhost") {
        holds = MatchPatterns(originalHost_, SplitCommas(Lower(value)));
      } else if (attribute == "user") {
        holds = MatchPatterns(request_.user, SplitCommas(value));
      } else if (attribute == "localuser") {
        holds = MatchPatterns(LocalUserName(), SplitCommas(value));
      } else if (attribute == "exec") {
        std::string command;
        if (!ExpandCommand(value, &command)) return kConfigurationError;
        // As ssh does: no command runs once the line cannot match any more.
        if (!result || neverMatch) continue;
        ReturnCode code = RunMatchCommand(command, deadline_, &holds);
        if (code != kOk) return code;
      } else {
        return kConfigurationError;
      }
      if (negate) holds = !holds;
      if (!holds) result = false;
    }
    // "all" stands alone (beside canonical and final).
    if (all && criteria > 0) return kConfigurationError;
    *matched = result;
    return kOk;
  }

  ReturnCode ReadInclude(const std::string& argument, bool userFile, int depth, bool neverMatch,
                         bool* active) {
    std::string pattern;
    int flags = 0;
    if (argument[0] == '~') {
      // ssh allows ~ in the user's files only.
      if (!userFile) return kConfigurationError;
      if (argument.size() == 1 || argument[1] == '/') {
        pattern = home_ + argument.substr(1);
      } else {
        pattern = argument;
        flags = GLOB_TILDE;
      }
    } else if (argument[0] != '/') {
      pattern = (userFile ? request_.sshDirectory : std::string(kSystemDirectory)) + "/" + argument;
    } else {
      pattern = argument;
    }
    glob_t found;
    memset(&found, 0, sizeof found);
    int result = glob(pattern.c_str(), flags, nullptr, &found);
    if (result == GLOB_NOMATCH) {
      globfree(&found);
      return kOk;
    }
    if (result != 0) {
      globfree(&found);
      return result == GLOB_NOSPACE ? kOutOfMemory : kConfigurationError;
    }
    std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    globfree(&found);
    const bool outer = *active;
    for (const std::string& path : paths) {
      ReturnCode code = ReadFile(path, userFile, depth + 1, neverMatch, active);
      // Host and Match lines of an included file end with it.
      *active = outer;
      if (code != kOk) return code;
    }
    return kOk;
  }

  const ConfigurationRequest& request_;
  Clock::time_point deadline_;
  HostConfiguration* configuration_;
  std::string home_;
  std::string originalHost_;
  std::string hostName_;
  int port_ = 0;
  std::set<std::string> seen_;
};

bool IsLibsshLabel(const std::string& label) {
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (label.empty() || label.size() > 63 || !alnum(label.front()) || !alnum(label.back())) {
    return false;
  }
  return std::all_of(label.begin(), label.end(), [&](char c) { return alnum(c) || c == '-'; });
}

}  // namespace

bool LibsshTakesHostName(const std::string& host) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return host.find('\0') == std::string::npos;
  }
  std::string rest = host;
  if (!rest.empty() && rest.back() == '.') rest.pop_back();
  if (rest.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = rest.find('.', start);
    if (!IsLibsshLabel(rest.substr(start, dot == std::string::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

ReturnCode ReadHostConfiguration(const ConfigurationRequest& request,
                                 std::chrono::steady_clock::time_point deadline,
                                 HostConfiguration* configuration) {
  *configuration = HostConfiguration();
  Reader reader(request, deadline, configuration);
  ReturnCode code = reader.ReadTopFile(request.sshDirectory + "/config", true);
  if (code == kOk) code = reader.ReadTopFile(request.systemFile, false);
  if (code == kOk) reader.Finish();
  return code;
}

ReturnCode ApplyHostConfiguration(ssh_session session, const HostConfiguration& configuration) {
  // libssh's known_hosts check uses the host and port it holds. A name it refuses is left out:
  // its check then finds nothing, which refuses the host rather than judging another name.
  if (LibsshTakesHostName(configuration.host) &&
      ssh_options_set(session, SSH_OPTIONS_HOST, configuration.host.c_str()) != 0) {
    return kGeneralFailure;
  }
  unsigned int port = static_cast<unsigned int>(configuration.port);
  if (ssh_options_set(session, SSH_OPTIONS_PORT, &port) != 0) return kGeneralFailure;
  for (const auto& setting : configuration.settings) {
    // A list of algorithms of which libssh knows none, say: the configuration asks for what
    // cannot be had.
    if (ssh_options_set(session, setting.first, setting.second.c_str()) != 0) {
      return kConfigurationError;
    }
  }
  return kOk;
}

}  // namespace sshclient
