// The password buffer.
#include "hostclient/ssh/secret.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "platform/wipe.h"

namespace sshclient {

namespace {

size_t WholePages(size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  return (size + pageSize - 1) / pageSize * pageSize;
}

}  // namespace

Secret::Secret(size_t capacity) : capacity_(capacity), mappedSize_(WholePages(capacity + 1)) {
  void* memory =
      mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
    // Where the system refuses either (a memory lock limit used up, say), the password is held all
    // the same: the process is not dumpable anyway, and a run is not worth refusing for it.
#ifdef MADV_DONTDUMP
  madvise(memory, mappedSize_, MADV_DONTDUMP);
#endif
  mlock(memory, mappedSize_);
  // Fresh anonymous pages are zero: the buffer starts as an empty string.
  buffer_ = static_cast<char*>(memory);
}

Secret::~Secret() {
  Wipe();
  munlock(buffer_, mappedSize_);
  munmap(buffer_, mappedSize_);
}

bool Secret::Set(const char* text, size_t length) {
  Wipe();
  if (length > capacity_) return false;
  memcpy(buffer_, text, length);
  buffer_[length] = '\0';
  set_ = true;
  return true;
}

void Secret::Wipe() {
  WipeMemory(buffer_, capacity_ + 1);
  set_ = false;
}

}  // namespace sshclient
