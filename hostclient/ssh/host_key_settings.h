// The settings of the SSH configuration that choose how the host's key is judged: the known_hosts
// files, the alias the key is looked up under, the RSA minimum and the file of revoked keys. The
// configuration reader hands each such line here, and the values once every file is read.
#ifndef KARSODE_HOSTCLIENT_SSH_HOST_KEY_SETTINGS_H
#define KARSODE_HOSTCLIENT_SSH_HOST_KEY_SETTINGS_H

#include <optional>
#include <string>
#include <vector>

#include "hostclient/ssh/config_keywords.h"
#include "hostclient/ssh/host_configuration.h"
#include "hostclient/ssh/percent_expand.h"

namespace sshclient {

class HostKeySettings {
 public:
  // A line of one of them, whose arguments the keyword table's kind has found good: its value is
  // taken where it `counts` (the line applies and is the first for the keyword). False for more
  // files than ssh takes.
  bool Read(KeywordSetting setting, const std::vector<std::string>& arguments, bool counts);

  // The HostKeyAlias as written, once one counted.
  const std::optional<std::string>& alias() const { return alias_; }

  // Puts the settings into `configuration` as ssh uses them once every file is read: "none"
  // alone stands for no file, `~` for `home`, and the user's files and the revoked-keys file take
  // `userFileTokens` (the system's files take no escapes, as in ssh); the defaults are the files
  // under `sshDirectory` and /etc/ssh. False where a name cannot be put in.
  bool Finish(const std::string& sshDirectory, const std::string& home,
              const std::vector<PercentToken>& userFileTokens,
              HostConfiguration* configuration) const;

 private:
  std::optional<std::vector<std::string>> userKnownHostsFiles_;
  std::optional<std::vector<std::string>> globalKnownHostsFiles_;
  std::optional<std::string> alias_;
  std::optional<int> requiredRsaBits_;
  std::optional<std::string> revokedHostKeys_;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_HOST_KEY_SETTINGS_H
