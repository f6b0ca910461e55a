// The `%` escapes of the SSH configuration: `%%` for a percent sign and `%x` for the value of the
// token x. One builder makes the tokens of a connection for every place that offers them (HostName,
// Match exec, ProxyCommand, the files' paths), and one rule says how a value goes into each kind of
// text: as it is into a name, as a single path component into a path, and as exactly one word of
// its own text into a command the shell reads.
#ifndef KARSODE_HOSTCLIENT_SSH_PERCENT_EXPAND_H
#define KARSODE_HOSTCLIENT_SSH_PERCENT_EXPAND_H

#include <string>
#include <string_view>
#include <vector>

namespace sshclient {

struct PercentToken {
  char letter;
  std::string value;
  // Whether the value comes from our caller or from the host's settings (a name, a user, an alias)
  // rather than from this machine: in a path it must stay one component.
  bool fromCaller = false;
};

// What the escapes of one connection stand for, as ssh holds them for its commands.
struct ConnectionFacts {
  std::string localHost;  // %l, and %L up to its first dot
  std::string host;       // %h
  std::string givenHost;  // %n: the name as given
  int port = 22;          // %p
  std::string user;       // %r: the user signing on
  std::string alias;      // %k
  std::string home;       // %d
  unsigned uid = 0;       // %i
  std::string localUser;  // %u
};

// The tokens named in `letters`, with their values from `facts`; %C is the SHA-1, in hex, of the
// local host name, the host, the port and the user, as ssh names a connection.
std::vector<PercentToken> ConnectionTokens(const ConnectionFacts& facts, std::string_view letters);

// The kind of text the escapes are put into.
enum class TokenContext {
  kText,  // a name: values go in as they are
  // A file's path: a value from our caller may not hold a '/' nor be "." or "..", which would lead
  // the path into another directory.
  kPath,
  // A command run by the shell: every value reaches the command as exactly its own text and as
  // one word (see shell_word.h), or the expansion fails.
  kShellCommand,
};

// Replaces every escape of `text`. False, for a `%` at the end, a letter not among `tokens`, or a
// value that cannot stand where its token does in `context`; `expanded` is then unspecified.
bool ExpandPercentTokens(std::string_view text, const std::vector<PercentToken>& tokens,
                         TokenContext context, std::string* expanded);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_PERCENT_EXPAND_H
