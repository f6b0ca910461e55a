// The one way the SSH client holds a time limit: a point on the monotonic clock, asked how much of
// it is left in the units that poll, libssh and condition variables take.
#ifndef KARSODE_HOSTCLIENT_SSH_DEADLINE_H
#define KARSODE_HOSTCLIENT_SSH_DEADLINE_H

#include <chrono>

namespace sshclient {

using Clock = std::chrono::steady_clock;

class Deadline {
 public:
  explicit Deadline(int seconds) : end_(Clock::now() + std::chrono::seconds(seconds)) {}
  explicit Deadline(Clock::time_point end) : end_(end) {}
  Clock::time_point end() const { return end_; }
  long RemainingMilliseconds() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
  }
  bool Passed() const { return RemainingMilliseconds() == 0; }
  // libssh takes whole seconds; never 0, which it reads as "no limit".
  long RemainingSeconds() const {
    long seconds = (RemainingMilliseconds() + 999) / 1000;
    return seconds > 0 ? seconds : 1;
  }

 private:
  Clock::time_point end_;
};

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_DEADLINE_H
