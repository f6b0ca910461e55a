// Reading one of the user's or the system's own files (known_hosts, ssh_config) whole, without ever
// waiting on it and with a bound on what it can make us hold; and the one interface through which
// the readers of those files reach them, so that tests can hand them files without a disk.
#ifndef KARSODE_HOSTCLIENT_SSH_LOCAL_FILE_H
#define KARSODE_HOSTCLIENT_SSH_LOCAL_FILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace sshclient {

enum class LocalFileState {
  kRead,           // `text` holds the file
  kMissing,        // no such file (or no such directory on the way)
  kUnusable,       // not a regular file, unreadable, or larger than kMaxLocalFileBytes
  kNoDescriptors,  // no descriptor left to open it with (EMFILE, ENFILE): it may be fine
};

// Far more than any real file of these kinds.
const size_t kMaxLocalFileBytes = size_t{16} * 1024 * 1024;

// Who owns a file that was read, and its permission bits, as the open file showed them.
struct LocalFileOwner {
  unsigned long uid = 0;
  unsigned int mode = 0;  // the permission bits only (07777)
  unsigned long gid = 0;
};

// Reads `path` into `text`, and fills `owner` when it is given and the file was read. Anything but
// a regular file (a FIFO, a device, a directory) is unusable and is found so before it is opened;
// the open itself is non-blocking, should the file be swapped for a FIFO after the check.
LocalFileState ReadLocalFile(const std::string& path, std::string* text,
                             LocalFileOwner* owner = nullptr);

enum class GlobState {
  kFound,     // `paths` holds the matches, sorted
  kNoMatch,   // nothing matches: no file
  kNoMemory,  // the matcher ran out of memory, or of descriptors for the directories
  kUnusable,  // a directory on the way could not be read, or the pattern cannot be used
};

// The files a reader sees.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // As ReadLocalFile.
  virtual LocalFileState Read(const std::string& path, std::string* text,
                              LocalFileOwner* owner) = 0;
  // The paths that a shell pattern (`*`, `?`, `[...]`) matches, as glob(3) finds them; with
  // `expandTilde`, a leading `~name` stands for that user's home.
  virtual GlobState Glob(const std::string& pattern, bool expandTilde,
                         std::vector<std::string>* paths) = 0;
};

// The machine's own files.
class LocalDisk final : public FileSource {
 public:
  LocalFileState Read(const std::string& path, std::string* text, LocalFileOwner* owner) override;
  GlobState Glob(const std::string& pattern, bool expandTilde,
                 std::vector<std::string>* paths) override;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_LOCAL_FILE_H
