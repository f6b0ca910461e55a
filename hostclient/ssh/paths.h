// Where OpenSSH's client keeps the files this client reads: the machine's own under /etc/ssh, and
// the names of the user's own in the SSH directory (see local_user.h for which directory that is).
#ifndef KARSODE_HOSTCLIENT_SSH_PATHS_H
#define KARSODE_HOSTCLIENT_SSH_PATHS_H

namespace sshclient {

// The machine's SSH directory; a relative Include in the system file is found here.
inline constexpr char kSystemSshDirectory[] = "/etc/ssh";
inline constexpr char kSystemSshConfigPath[] = "/etc/ssh/ssh_config";
inline constexpr char kSystemKnownHostsPath[] = "/etc/ssh/ssh_known_hosts";
inline constexpr char kSystemKnownHosts2Path[] = "/etc/ssh/ssh_known_hosts2";

// The user's SSH directory below the home, and the files in it.
inline constexpr char kUserSshDirectoryName[] = ".ssh";
inline constexpr char kUserConfigName[] = "config";
inline constexpr char kUserKnownHostsName[] = "known_hosts";
inline constexpr char kUserKnownHosts2Name[] = "known_hosts2";

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_PATHS_H
