// How the host's key is judged, as the configuration sets it.
#include "hostclient/ssh/host_key_settings.h"

#include <limits.h>
#include <stdlib.h>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/paths.h"

namespace sshclient {
namespace {

// Up to 32 files where the line counts.
bool ReadKnownHostsFiles(const std::vector<std::string>& arguments, bool counts,
                         std::optional<std::vector<std::string>>* files) {
  const size_t kMaxFiles = 32;
  if (!counts) return true;
  if (arguments.size() > kMaxFiles) return false;
  *files = arguments;
  return true;
}

// `~` and `~/...` as ssh puts them in, with the home of the SSH directory, as Include takes it:
// the home, one '/', and the rest after its leading slashes. `~user` is not looked up and
// refuses the run.
bool ExpandTilde(const std::string& file, const std::string& home, std::string* path) {
  if (file[0] != '~') {
    *path = file;
    return true;
  }
  if (file.size() > 1 && file[1] != '/') return false;
  const size_t rest = file.find_first_not_of('/', 1);
  *path = home + (home.back() == '/' ? "" : "/") +
          (rest == std::string::npos ? std::string() : file.substr(rest));
  return path->size() < PATH_MAX;
}

// `files` put in as paths, over the defaults in `paths`; `tokens` null for no escapes.
bool ExpandFiles(const std::optional<std::vector<std::string>>& files, const std::string& home,
                 const std::vector<PercentToken>* tokens, std::vector<std::string>* paths) {
  if (!files.has_value()) return true;
  paths->clear();
  if (AsciiLowered(files->front()) == "none") return true;
  for (const std::string& file : *files) {
    std::string path;
    if (!ExpandTilde(file, home, &path)) return false;
    // ssh would put environment variables in here; we do not read the environment.
    if (tokens != nullptr &&
        (path.find("${") != std::string::npos ||
         !ExpandPercentTokens(std::string(path), *tokens, TokenContext::kPath, &path))) {
      return false;
    }
    paths->push_back(std::move(path));
  }
  return true;
}

}  // namespace

bool HostKeySettings::Read(KeywordSetting setting, const std::vector<std::string>& arguments,
                           bool counts) {
  switch (setting) {
    case KeywordSetting::kUserKnownHostsFile:
      return ReadKnownHostsFiles(arguments, counts, &userKnownHostsFiles_);
    case KeywordSetting::kGlobalKnownHostsFile:
      return ReadKnownHostsFiles(arguments, counts, &globalKnownHostsFiles_);
    case KeywordSetting::kRequiredRsaSize:
      if (counts) requiredRsaBits_ = static_cast<int>(strtol(arguments[0].c_str(), nullptr, 10));
      return true;
    case KeywordSetting::kHostKeyAlias:
      if (counts) alias_ = arguments[0];
      return true;
    case KeywordSetting::kRevokedHostKeys:
      if (counts) revokedHostKeys_ = arguments[0];
      return true;
    default:
      return false;
  }
}

bool HostKeySettings::Finish(const std::string& sshDirectory, const std::string& home,
                             const std::vector<PercentToken>& userFileTokens,
                             HostConfiguration* configuration) const {
  if (alias_.has_value()) configuration->hostKeyAlias = AsciiLowered(*alias_);
  if (requiredRsaBits_.has_value()) configuration->requiredRsaBits = *requiredRsaBits_;
  configuration->userKnownHostsFiles = {sshDirectory + "/" + kUserKnownHostsName,
                                        sshDirectory + "/" + kUserKnownHosts2Name};
  configuration->globalKnownHostsFiles = {kSystemKnownHostsPath, kSystemKnownHosts2Path};
  if (!ExpandFiles(userKnownHostsFiles_, home, &userFileTokens,
                   &configuration->userKnownHostsFiles) ||
      !ExpandFiles(globalKnownHostsFiles_, home, nullptr, &configuration->globalKnownHostsFiles)) {
    return false;
  }
  // ssh 9.2 opens the RevokedHostKeys path as written, so that `~/...` names a file under the
  // working directory that is never there and every host is refused; later releases put in `~`
  // and the escapes of UserKnownHostsFile, as done here.
  if (!revokedHostKeys_.has_value() || AsciiLowered(*revokedHostKeys_) == "none") return true;
  std::vector<std::string> revoked;
  if (!ExpandFiles(std::vector<std::string>{*revokedHostKeys_}, home, &userFileTokens, &revoked)) {
    return false;
  }
  configuration->revokedHostKeysFile = revoked.front();
  return true;
}

}  // namespace sshclient
