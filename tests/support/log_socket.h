// A syslog socket of a test's own: a datagram socket that karsode's system log line goes to in
// place of /dev/log, read back after the run.
#ifndef KARSODE_TESTS_SUPPORT_LOG_SOCKET_H
#define KARSODE_TESTS_SUPPORT_LOG_SOCKET_H

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class LogSocket {
 public:
  // Binds a datagram socket at `path`, which must not exist yet.
  explicit LogSocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = Address();
    if (fd_ < 0 || path.size() >= sizeof address.sun_path ||
        bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      failure_ = "cannot bind a datagram socket at " + path + ": " + strerror(errno);
    }
  }
  ~LogSocket() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;

  const std::string& failure() const { return failure_; }
  const std::string& path() const { return path_; }
  // The environment that sends karsode's line here.
  std::map<std::string, std::string> Environment() const { return {{"KARSODE_LOG_SOCKET", path_}}; }

  // Every datagram queued so far, without waiting: karsode has sent its line before it exits.
  std::vector<std::string> Take() const {
    std::vector<std::string> datagrams;
    char buffer[8192];
    for (;;) {
      ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0) break;
      datagrams.emplace_back(buffer, static_cast<size_t>(got));
    }
    return datagrams;
  }

  // Fills the socket's queue until it takes no more, as a log daemon that has stopped reading
  // leaves it: each sender of ours can have only so much in flight, so new ones go on until one
  // cannot send at all. Answers how many datagrams it took.
  int Fill() const {
    sockaddr_un address = Address();
    const std::string filler(200, 'f');
    int total = 0;
    for (int senders = 0; senders < 10000; ++senders) {
      int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int sent = 0;
      if (connect(sender, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        while (send(sender, filler.data(), filler.size(), MSG_DONTWAIT) >= 0) ++sent;
      }
      // What it sent stays queued after it goes.
      close(sender);
      total += sent;
      if (sent == 0) break;
    }
    return total;
  }

 private:
  sockaddr_un Address() const {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  std::string path_;
  int fd_ = -1;
  std::string failure_;
};

}  // namespace testsupport

#endif  // KARSODE_TESTS_SUPPORT_LOG_SOCKET_H
