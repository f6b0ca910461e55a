// Name lookup on a thread of its own, non-blocking TCP connects, and the one wait they share.
#include "hostclient/ssh/network.h"

#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "hostclient/ssh/ascii.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/failure_causes.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/socket.h"
#include "hostclient/ssh/stop_signal.h"

namespace sshclient {
namespace {

// Names under the reserved .invalid domain never resolve; answering at once, as resolvers are
// asked to, also keeps such lookups off the network.
bool IsReservedInvalidName(const std::string& host) {
  std::string lower = AsciiLowered(host);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  const std::string suffix = ".invalid";
  return lower == "invalid" ||
         (lower.size() > suffix.size() &&
          lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// getaddrinfo has no time limit of its own, so it runs on a thread of its own, which says it has
// finished through a pipe: the waiting side waits for that pipe as for any other descriptor. When
// the lookup is too slow it is abandoned, and the thread frees whatever it finds later; the last
// of the two to let go of the lookup closes the pipe.
struct Lookup {
  std::mutex mutex;
  bool finished = false;
  bool abandoned = false;
  int result = 0;
  int savedErrno = 0;
  addrinfo* addresses = nullptr;
  int doneFds[2] = {-1, -1};
  ~Lookup() {
    if (addresses != nullptr) freeaddrinfo(addresses);
    for (int fd : doneFds) {
      if (fd >= 0) close(fd);
    }
  }
};

addrinfo Hints(int family, bool numeric) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
  return hints;
}

void LookUp(const std::shared_ptr<Lookup>& lookup, const std::string& host,
            const std::string& service, addrinfo hints) {
  addrinfo* found = nullptr;
  // A null service leaves the port at 0, as for a local address to bind.
  int result =
      getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &found);
  int savedErrno = errno;
  std::lock_guard<std::mutex> lock(lookup->mutex);
  if (lookup->abandoned) {
    if (result == 0) freeaddrinfo(found);
  } else {
    lookup->result = result;
    lookup->savedErrno = savedErrno;
    lookup->addresses = result == 0 ? found : nullptr;
  }
  lookup->finished = true;
  const char done = 1;
  while (write(lookup->doneFds[1], &done, 1) < 0 && errno == EINTR) {
  }
}

// The lookup's answer once it has finished; abandons it otherwise.
ReturnCode TakeLookup(Lookup* lookup, const std::string& host, const std::string& service,
                      AddressList* addresses) {
  std::lock_guard<std::mutex> lock(lookup->mutex);
  if (!lookup->finished) {
    lookup->abandoned = true;
    return NoteLookupFailure(MapClientCause(ClientCause::kLookupTimedOut), host, service, 0, 0);
  }
  if (lookup->result != 0) {
    return NoteLookupFailure(MapResolverFailure(lookup->result, lookup->savedErrno), host, service,
                             lookup->result, lookup->savedErrno);
  }
  addresses->Take(lookup->addresses);
  lookup->addresses = nullptr;
  return kOk;
}

// Looks `host` up with `hints`: a numeric address is only parsed, never looked up, so it needs no
// thread, no wait, nothing that a limit on threads could refuse; a name given in numeric form (by
// a HostName, say) is taken as such. Unless `hints` ask for a numeric host, a name goes to the
// resolver on a thread of its own, waited for until `deadline`.
ReturnCode LookUpBounded(const std::string& host, const std::string& service, addrinfo hints,
                         const Deadline& deadline, AddressList* addresses) {
  if (IsReservedInvalidName(host)) {
    return NoteLookupFailure(MapResolverFailure(EAI_NONAME, 0), host, service, EAI_NONAME, 0);
  }
  const char* port = service.empty() ? nullptr : service.c_str();
  const bool numericOnly = (hints.ai_flags & AI_NUMERICHOST) != 0;
  hints.ai_flags |= AI_NUMERICHOST;
  addrinfo* found = nullptr;
  int parsed = getaddrinfo(host.c_str(), port, &hints, &found);
  if (parsed == 0) {
    addresses->Take(found);
    return kOk;
  }
  if (numericOnly) {
    const int parseErrno = errno;
    return NoteLookupFailure(MapResolverFailure(parsed, parseErrno), host, service, parsed,
                             parseErrno);
  }
  hints.ai_flags &= ~AI_NUMERICHOST;
  auto lookup = std::make_shared<Lookup>();
  if (pipe2(lookup->doneFds, O_CLOEXEC) != 0) return MapSocketFailure(errno);
  try {
    std::thread(LookUp, lookup, host, service, hints).detach();
  } catch (const std::system_error& failure) {
    // No thread to be had: short of memory for its stack, as a rule, or of threads.
    return MapStartFailure(failure.code().value());
  }
  // Stopped, the lookup is abandoned as one that takes too long; the caller tells the two apart.
  WaitResult waited = WaitForSocket(lookup->doneFds[0], POLLIN, deadline, kPlainWait);
  if (waited.outcome == WaitOutcome::kFailed) {
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->abandoned = true;
    return MapSocketFailure(waited.error);
  }
  return TakeLookup(lookup.get(), host, service, addresses);
}

struct ConnectFailure {
  bool timedOut = false;
  // No address to connect from on the source the configuration asks for.
  bool noSource = false;
  int error = 0;
};

// Waits for a non-blocking connect on `fd` to end. Answers 0 or the errno value of the failure.
ConnectFailure AwaitConnect(int fd, const Deadline& deadline) {
  ConnectFailure failure;
  WaitResult waited = WaitForSocket(fd, POLLOUT, deadline, kPlainWait);
  // A stop ends the attempts as the deadline would; the caller tells the two apart.
  if (waited.outcome == WaitOutcome::kTimedOut || waited.outcome == WaitOutcome::kStopped) {
    failure.timedOut = true;
    return failure;
  }
  if (waited.outcome == WaitOutcome::kFailed) {
    failure.error = waited.error;
    return failure;
  }
  socklen_t length = sizeof failure.error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure.error, &length) != 0) failure.error = errno;
  return failure;
}

bool IsLocalOnly(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  const in6_addr* address6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  return IN6_IS_ADDR_LINKLOCAL(address6) || IN6_IS_ADDR_LOOPBACK(address6);
}

// An address of `family` on the interface named `name` that is up: one that is neither loopback
// nor link-local when there is one, as ssh prefers.
bool InterfaceAddress(const std::string& name, int family, sockaddr_storage* source,
                      socklen_t* length) {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  const ifaddrs* chosen = nullptr;
  for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_name == nullptr || (i->ifa_flags & IFF_UP) == 0 ||
        i->ifa_addr->sa_family != family || name != i->ifa_name) {
      continue;
    }
    if (chosen == nullptr || (IsLocalOnly(chosen->ifa_addr) && !IsLocalOnly(i->ifa_addr))) {
      chosen = i;
    }
  }
  if (chosen != nullptr) {
    *length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    memcpy(source, chosen->ifa_addr, *length);
  }
  freeifaddrs(interfaces);
  return chosen != nullptr;
}

// The local address to connect to `target` from, when the options name one: the BindAddress
// looked up in the target's family as a passive address, or else the BindInterface's address.
// Answers kOk with `*length` 0 when the system is to choose.
ReturnCode SourceAddress(const addrinfo* target, const ConnectOptions& options,
                         const Deadline& deadline, sockaddr_storage* source, socklen_t* length) {
  *length = 0;
  if (!options.bindAddress.empty()) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = target->ai_family;
    hints.ai_socktype = target->ai_socktype;
    hints.ai_protocol = target->ai_protocol;
    hints.ai_flags = AI_PASSIVE;
    AddressList found;
    ReturnCode code = LookUpBounded(options.bindAddress, "", hints, deadline, &found);
    if (code != kOk) return code;
    *length = found.head()->ai_addrlen;
    memcpy(source, found.head()->ai_addr, *length);
    return kOk;
  }
  if (options.bindInterface.empty()) return kOk;
  return InterfaceAddress(options.bindInterface, target->ai_family, source, length)
             ? kOk
             : MapClientCause(ClientCause::kNoSourceAddress);
}

// A socket for `target`, bound to the source the options ask for. Answers -1 and why not.
int OpenSocket(const addrinfo* target, const ConnectOptions& options, const Deadline& deadline,
               ConnectFailure* failure) {
  sockaddr_storage source;
  socklen_t sourceLength = 0;
  if (SourceAddress(target, options, deadline, &source, &sourceLength) != kOk) {
    failure->noSource = true;
    return -1;
  }
  int fd = socket(target->ai_family, target->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                  target->ai_protocol);
  if (fd < 0) {
    failure->error = errno;
    return -1;
  }
  // Marked from the first packet on, as ssh marks them.
  MarkTraffic(fd, options.trafficClass);
  if (sourceLength != 0 && bind(fd, reinterpret_cast<sockaddr*>(&source), sourceLength) != 0) {
    failure->noSource = true;
    close(fd);
    return -1;
  }
  return fd;
}

// One non-blocking connect, waited for until `deadline`. Answers the socket, or -1 and why not.
int ConnectOne(const addrinfo* address, const ConnectOptions& options, const Deadline& deadline,
               ConnectFailure* failure) {
  *failure = ConnectFailure();
  int fd = OpenSocket(address, options, deadline, failure);
  if (fd < 0) return -1;
  if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
    *failure =
        errno == EINPROGRESS ? AwaitConnect(fd, deadline) : ConnectFailure{false, false, errno};
    if (failure->timedOut || failure->error != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

// ssh's pause between two rounds of connects: a second, or less when set-up has less left; a stop
// signal ends it. False when nothing is left for another round.
bool PauseBeforeRetry(const Deadline& deadline) {
  Clock::time_point second = Clock::now() + std::chrono::seconds(1);
  Deadline pause(second < deadline.end() ? second : deadline.end());
  WaitForSocket(-1, 0, pause, kPlainWait);
  return !deadline.Passed() && !StopPending();
}

// One round over the addresses, each with a fair share of the time that is left and no more than
// the options' timeout. True once one connects; otherwise `last` says why the last one did not.
bool ConnectRound(const AddressList& addresses, const Deadline& deadline,
                  const ConnectOptions& options, int* socketFd, Clock::time_point* bannerBy,
                  ConnectFailure* last) {
  int count = 0;
  for (const addrinfo* a = addresses.head(); a != nullptr; a = a->ai_next) ++count;
  for (const addrinfo* a = addresses.head(); a != nullptr; a = a->ai_next, --count) {
    long left = deadline.RemainingMilliseconds();
    if (left == 0 || StopPending()) {
      *last = ConnectFailure{true, false, 0};
      return false;
    }
    Clock::time_point start = Clock::now();
    Clock::time_point end = start + std::chrono::milliseconds(left / count);
    Clock::time_point limit = start + std::chrono::seconds(options.timeoutSeconds);
    if (options.timeoutSeconds > 0 && limit < end) end = limit;
    int fd = ConnectOne(a, options, Deadline(end), last);
    if (fd >= 0) {
      DescribePeer(fd);  // remembered for a failure after the connection has broken
      TuneSocket(fd, options.deadAfterSeconds);
      *socketFd = fd;
      *bannerBy = options.timeoutSeconds > 0 && limit < deadline.end() ? limit : deadline.end();
      return true;
    }
  }
  return false;
}

// The connect that failed last: the address list's last entry, which the last round tried last.
ReturnCode NoteConnectFailure(ReturnCode code, const AddressList& addresses,
                              const ConnectFailure& last) {
  const addrinfo* tail = addresses.head();
  while (tail != nullptr && tail->ai_next != nullptr) tail = tail->ai_next;
  std::string cause = "connect to " + (tail != nullptr ? DescribeAddress(tail->ai_addr) : "") + " ";
  if (last.timedOut) {
    cause += "did not finish within ConnectTimeout or set-up's time";
  } else if (last.noSource) {
    cause += "failed: no source address as BindAddress or BindInterface asks";
  } else {
    cause += "failed: " + ErrnoText(last.error);
  }
  return NoteCause(code, cause);
}

ReturnCode ConnectFailureCode(const ConnectFailure& last) {
  if (last.timedOut) return MapClientCause(ClientCause::kConnectTimedOut);
  if (last.noSource) return MapClientCause(ClientCause::kNoSourceAddress);
  return MapSocketFailure(last.error);
}

}  // namespace

WaitResult WaitForSocket(int fd, short events, const Deadline& deadline, unsigned flags) {
  if ((flags & kQuickAcks) != 0) RequestQuickAcks(fd);
  bool stoppable = (flags & kThroughStops) == 0;
  pollfd waiting[2] = {{fd, events, 0}, {StopSignalDescriptor(), POLLIN, 0}};
  nfds_t count = stoppable && waiting[1].fd >= 0 ? 2 : 1;
  WaitResult result;
  for (;;) {
    if (stoppable && StopTakenIn()) {
      result.outcome = WaitOutcome::kStopped;
      return result;
    }
    int ready = poll(waiting, count, static_cast<int>(deadline.RemainingMilliseconds()));
    // A signal that came before the wait began is still in the pipe: poll finds it at once.
    if (ready > 0 && count == 2 && waiting[1].revents != 0 && StopPending()) continue;
    if (ready > 0 && waiting[0].revents != 0) {
      result.outcome = WaitOutcome::kReady;
      result.events = waiting[0].revents;
      return result;
    }
    if (ready > 0) continue;
    if (ready == 0) {
      result.outcome = WaitOutcome::kTimedOut;
      return result;
    }
    if (errno != EINTR) {
      result.outcome = WaitOutcome::kFailed;
      result.error = errno;
      return result;
    }
  }
}

void MarkTraffic(int fd, int trafficClass) {
  if (trafficClass < 0 || trafficClass > 255) return;
  sockaddr_storage local;
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return;
  // A failure only leaves the system's own marks.
  if (local.ss_family == AF_INET6) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &trafficClass, sizeof trafficClass);
  } else if (local.ss_family == AF_INET) {
    setsockopt(fd, IPPROTO_IP, IP_TOS, &trafficClass, sizeof trafficClass);
  }
}

AddressList::~AddressList() { Take(nullptr); }

void AddressList::Take(addrinfo* addresses) {
  if (head_ != nullptr) freeaddrinfo(head_);
  head_ = addresses;
}

ReturnCode Resolve(const std::string& host, int port, int family, bool numeric,
                   const Deadline& deadline, AddressList* addresses) {
  return LookUpBounded(host, std::to_string(port), Hints(family, numeric), deadline, addresses);
}

ReturnCode Connect(const AddressList& addresses, const Deadline& deadline,
                   const ConnectOptions& options, int* socketFd, Clock::time_point* bannerBy) {
  ConnectFailure last{false, false, EHOSTUNREACH};
  for (int round = 0; round < options.attempts; ++round) {
    // A round that set-up cannot give is a connect that ran out of time, like one cut short.
    if (round > 0 && !PauseBeforeRetry(deadline)) {
      last = ConnectFailure{true, false, 0};
      break;
    }
    if (ConnectRound(addresses, deadline, options, socketFd, bannerBy, &last)) return kOk;
    if (last.timedOut && (deadline.Passed() || StopPending())) break;
  }
  return NoteConnectFailure(ConnectFailureCode(last), addresses, last);
}

}  // namespace sshclient
