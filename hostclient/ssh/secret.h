// A password held by the client: one fixed buffer, allocated once, never moved or grown (so no
// stray copies are left behind), wiped by a call the compiler cannot drop. The buffer has pages of
// its own, left out of core dumps and locked in memory (never written to swap) where the limits
// allow.
#ifndef KARSODE_HOSTCLIENT_SSH_SECRET_H
#define KARSODE_HOSTCLIENT_SSH_SECRET_H

#include <cstddef>

namespace sshclient {

class Secret {
 public:
  // Throws std::bad_alloc when no memory can be had.
  explicit Secret(size_t capacity);
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Copies `text` (at most the capacity); false when it is longer.
  bool Set(const char* text, size_t length);
  void Wipe();
  bool IsSet() const { return set_; }
  // NUL-terminated while set.
  const char* Text() const { return buffer_; }

 private:
  size_t capacity_;
  size_t mappedSize_;
  char* buffer_;
  bool set_ = false;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_SECRET_H
