// The settings of the SSH configuration that put a proxy in place of our own TCP connect:
// ProxyCommand, ProxyJump and ProxyUseFdpass, read as ssh reads them. The configuration reader
// hands each such line here, and the proxy in effect once every file is read. Here too go the
// lines that this client ignores but the jump ssh uses when the host is one of its hops (keys,
// certificates, agent sockets), for what the jump configuration must know of them.
#ifndef KARSODE_HOSTCLIENT_SSH_PROXY_SETTINGS_H
#define KARSODE_HOSTCLIENT_SSH_PROXY_SETTINGS_H

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostclient/ssh/config_keywords.h"
#include "hostclient/ssh/host_configuration.h"
#include "hostclient/ssh/ignored_expansions.h"
#include "hostclient/ssh/percent_expand.h"

namespace sshclient {

// A host name or address that can stand in a shell command as one plain word: letters, digits and
// the few marks names and addresses hold, and no leading '-'.
bool IsPlainHostWord(const std::string& host);

class ProxySettings {
 public:
  // A line of one of them, with `arguments` as the line was cut (and found good for the keyword's
  // kind) and `rest` all that follows the keyword. Whichever of ProxyCommand and ProxyJump applies
  // first wins, and its first value ("none" included) stands; a ProxyCommand is the rest of its
  // line; a ProxyJump chain is checked wherever it stands. The lines of the jump ssh's keys,
  // certificates and agent sockets are checked as ignored_expansions.h checks them.
  // False for a line ssh refuses.
  bool Read(KeywordSetting setting, const std::vector<std::string>& arguments,
            const std::string& rest, bool active);

  // Puts the proxy in effect into `configuration`, for the host, port and user it reaches, with
  // `commandTokens` for a ProxyCommand's escapes. Refused (false): a ProxyCommand of "-" (ssh's own
  // input and output as the connection: ours are the caller's and carry the report), one whose
  // descriptor would be passed back (ProxyUseFdpass), one with an escape ssh does not offer, hops
  // that are not plain words, and a jump host that is the host itself. It also puts in what the
  // jump ssh takes from the lines that this client ignores (identityFileApplies, passwdHomeLine).
  bool Finish(const std::string& host, int port, const std::string& user,
              const std::vector<PercentToken>& commandTokens,
              HostConfiguration* configuration) const;

 private:
  // ProxyCommand as the first line that applies gave it ("none" included, which a ProxyJump also
  // leaves behind), whether a ProxyJump applied ("none" included), and the first ProxyUseFdpass.
  std::optional<std::string> proxyCommand_;
  bool jumpTaken_ = false;
  std::vector<HostConfiguration::JumpHop> jumpHops_;
  std::string jumpExtra_;
  std::optional<bool> proxyUseFdpass_;

  // The lines of the jump ssh's keys, certificates and agent sockets.
  bool ReadJumpSshLine(KeywordSetting setting, const std::vector<std::string>& arguments,
                       const std::string& rest, bool active);
  IgnoredExpansions expansions_;
  std::set<KeywordSetting> socketsSeen_;  // IdentityAgent, ForwardAgent: the first path applies
  bool identityFileApplies_ = false;
  std::string passwdHomeLine_;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_PROXY_SETTINGS_H
