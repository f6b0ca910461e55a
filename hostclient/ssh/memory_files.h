// Files held in memory behind the readers' file interface, for tests and fuzz targets: no disk,
// and a record of what was asked for.
#ifndef KARSODE_HOSTCLIENT_SSH_MEMORY_FILES_H
#define KARSODE_HOSTCLIENT_SSH_MEMORY_FILES_H

#include <map>
#include <string>
#include <vector>

#include "hostclient/ssh/local_file.h"

namespace sshclient {

class MemoryFiles final : public FileSource {
 public:
  // A regular file, by default owned by uid 0 with mode 0644.
  void Add(const std::string& path, const std::string& text, LocalFileOwner owner = {0, 0644});
  // Something at `path` that cannot be read as a file: a FIFO, a directory, no permission.
  void AddUnusable(const std::string& path);

  LocalFileState Read(const std::string& path, std::string* text, LocalFileOwner* owner) override;
  // fnmatch(3) over the paths held, with glob(3)'s rules for '/' and a leading '.'; sorted. A
  // leading '~' matches nothing here.
  GlobState Glob(const std::string& pattern, bool expandTilde,
                 std::vector<std::string>* paths) override;

  // Every path Read was asked for, in order.
  const std::vector<std::string>& reads() const { return reads_; }

 private:
  struct Entry {
    bool usable = true;
    std::string text;
    LocalFileOwner owner;
  };
  std::map<std::string, Entry> files_;
  std::vector<std::string> reads_;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_MEMORY_FILES_H
