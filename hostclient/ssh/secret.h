// A password held by the client: one fixed buffer, allocated once, never moved or grown (so no
// stray copies are left behind), wiped by a call the compiler cannot drop.
#ifndef KARSODE_HOSTCLIENT_SSH_SECRET_H
#define KARSODE_HOSTCLIENT_SSH_SECRET_H

#include <cstddef>
#include <memory>

namespace sshclient {

class Secret {
 public:
  explicit Secret(size_t capacity);
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Copies `text` (at most the capacity); false when it is longer.
  bool Set(const char* text, size_t length);
  void Wipe();
  bool IsSet() const { return set_; }
  // NUL-terminated while set.
  const char* Text() const { return buffer_.get(); }

 private:
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  bool set_ = false;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_SECRET_H
