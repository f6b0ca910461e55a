// What the SSH configuration says for one connection: where it goes, which algorithms it offers,
// how the host's key is judged, the network settings and the proxy that may carry it. The
// configuration reader (user_config.h) fills it, each settings reader its part of it, and the
// session, the libssh options and the proxy read it.
#ifndef KARSODE_HOSTCLIENT_SSH_HOST_CONFIGURATION_H
#define KARSODE_HOSTCLIENT_SSH_HOST_CONFIGURATION_H

#include <optional>
#include <string>
#include <vector>

namespace sshclient {

struct HostConfiguration {
  std::string host;  // the name to look up, connect to and find in known_hosts
  int port = 22;
  // Algorithm lists as ssh makes them of the configuration, comma-separated: a "+", "-" or "^"
  // list built on ssh's default, patterns expanded, no name twice; each empty when the user chose
  // none and the client's own default stands. They may name algorithms that libssh lacks.
  std::string ciphers;  // both directions
  std::string macs;     // both directions
  std::string keyExchange;
  std::string hostKeyAlgorithms;
  // The '+', '-' or '^' that the HostKeyAlgorithms value began with, '\0' for none: ssh orders a
  // list made with '+' or '-' by the key types known_hosts lists for the host, as it orders its
  // default, and offers one made with '^' as it stands.
  char hostKeyModifier = '\0';
  std::optional<bool> compression;  // unset: the client's default

  // How the host's key is judged. The known_hosts files in the order ssh reads them, the user's
  // before the system's, each with `~` and `%` put in as ssh puts them in; the defaults
  // (~/.ssh/known_hosts and known_hosts2, /etc/ssh/ssh_known_hosts and ssh_known_hosts2) where
  // the configuration names none, and no file at all for "none".
  std::vector<std::string> userKnownHostsFiles;
  std::vector<std::string> globalKnownHostsFiles;
  // The name to look the key up under, in lower case and without a port; empty: the host's own.
  std::string hostKeyAlias;
  // The smallest RSA modulus in bits that a host may show (RequiredRSASize). Keys under 1,024
  // bits are refused whatever it says, as ssh refuses them.
  int requiredRsaBits = 1024;
  // The file of revoked host keys (RevokedHostKeys), with `~` and `%` put in; empty for none.
  std::string revokedHostKeysFile;
  // Whether the lines for the address the host is reached at must not list another key
  // (CheckHostIP).
  bool checkHostIp = false;

  // The network: where from, in which family, and how long a host is waited for.
  enum class AddressFamily { kAny, kInet, kInet6 };
  AddressFamily addressFamily = AddressFamily::kAny;
  // The family the host is looked up in: addressFamily, but for an address, which ssh turns into
  // its socket address before a final reading, the family as the first reading left it.
  AddressFamily lookupFamily = AddressFamily::kAny;
  std::string bindAddress;        // the local address or name to connect from; empty: any
  std::string bindInterface;      // the interface whose address to connect from; empty: any
  int connectTimeoutSeconds = 0;  // the connect and the banner; 0: the client's own bound only
  int connectionAttempts = 1;
  int serverAliveIntervalSeconds = 0;  // keepalives after this much silence; 0: none of the user's
  int serverAliveCountMax = 3;         // unanswered keepalives before the host counts as gone
  // The packets' traffic class until sign-on and after it (the run has no terminal, so it is
  // bulk traffic), as ssh marks them by default; kNoQos leaves the system's own.
  int ipQosInteractive = 0x10;  // lowdelay
  int ipQosBulk = 0x08;         // throughput

  // What carries the connection in place of a TCP connect of our own, as ssh takes it: a command
  // run through the shell, its escapes put in; or a chain of jump hosts, first hop first, each
  // reached by ssh itself. At most one of the two is set; the socket settings above do not apply
  // under either.
  std::string proxyCommand;
  struct JumpHop {
    std::string user;  // empty: the jump ssh's own choice
    std::string host;
    int port = -1;  // -1: the jump ssh's own choice
  };
  std::vector<JumpHop> jumpHops;
  // The hops before the last as written, for the jump ssh's own -J; empty for one hop.
  std::string jumpExtra;

  // What the jump ssh takes from this host's configuration when it reaches the host as a hop,
  // though this client ignores it: whether an IdentityFile applies ("none" included), without
  // which ssh adds its default keys; and the first line that applies whose key, certificate or
  // agent socket begins with "~", which ssh takes as its own home, the passwd entry's, where this
  // client takes HOME, as "Keyword value"; empty when none does. (A "%d" is the passwd entry's
  // home for both.)
  bool identityFileApplies = false;
  std::string passwdHomeLine;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_HOST_CONFIGURATION_H
