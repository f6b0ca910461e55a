// The network under an SSH session: the client's one wait, the name lookup and the TCP connect,
// each bounded by the set-up deadline.
#ifndef KARSODE_HOSTCLIENT_SSH_NETWORK_H
#define KARSODE_HOSTCLIENT_SSH_NETWORK_H

#include <netdb.h>

#include <string>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/deadline.h"

namespace sshclient {

enum class WaitOutcome {
  kReady,     // the descriptor is ready for something asked (see `events`)
  kTimedOut,  // the deadline passed first
  kFailed,    // poll itself failed (see `error`)
  kStopped,   // a stop signal arrived that was not acknowledged yet (see stop_signal.h)
};

struct WaitResult {
  WaitOutcome outcome = WaitOutcome::kTimedOut;
  short events = 0;  // poll's revents, when ready
  int error = 0;     // errno, when failed
};

// How a wait goes, beyond its descriptor and deadline; flags to combine.
enum WaitFlags : unsigned {
  kPlainWait = 0,
  // Every packet that arrives meanwhile is acknowledged at once (see WaitForSocket).
  kQuickAcks = 1,
  // A stop signal does not end the wait: for an answer that must be had before a stop can be
  // acted on, bounded by the deadline.
  kThroughStops = 2,
};

// The client's one wait: until `fd` is ready for `events`, `deadline` passes, or a stop signal
// arrives (at once when one is pending already; not with kThroughStops). With kQuickAcks
// every packet that arrives meanwhile is acknowledged at once: sshd sends small packets in pairs
// without TCP_NODELAY (a global request, then the answer we wait for), Nagle holds the second back
// until the first is acknowledged, and a delayed acknowledgement costs about 40 ms. The kernel
// drops quick-ack mode after each send, so it is asked for again before every wait.
WaitResult WaitForSocket(int fd, short events, const Deadline& deadline, unsigned flags);

// The addresses a lookup found; frees them as it goes.
class AddressList {
 public:
  AddressList() = default;
  ~AddressList();
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  const addrinfo* head() const { return head_; }
  // Takes `addresses` from getaddrinfo, freeing any held before.
  void Take(addrinfo* addresses);

 private:
  addrinfo* head_ = nullptr;
};

// Looks `host` up for TCP on `port` in `family` (AF_UNSPEC, AF_INET or AF_INET6): a numeric
// address when `numeric`, otherwise any name the resolver knows. Answers kOk with at least one
// address, or the code for why there is none.
ReturnCode Resolve(const std::string& host, int port, int family, bool numeric,
                   const Deadline& deadline, AddressList* addresses);

// How the user's configuration shapes the connect, as ssh reads the same settings.
struct ConnectOptions {
  // The local address (a name is looked up as a passive address) to connect from; empty for the
  // system's choice.
  std::string bindAddress;
  // When no bindAddress: the interface whose address of each target's family to connect from,
  // loopback and link-local addresses only when it has no other.
  std::string bindInterface;
  // Bounds each address's connect and then, with what is left of it, the host's banner; 0 for no
  // bound but set-up's own.
  int timeoutSeconds = 0;
  // Rounds over the addresses, a second apart, until one connects.
  int attempts = 1;
  // See TuneSocket.
  int deadAfterSeconds = 30;
  // The traffic class to mark the packets with (see MarkTraffic).
  int trafficClass = -1;
};

// Marks the packets of `fd` with `trafficClass` (IP_TOS, or IPV6_TCLASS on an IPv6 socket), as ssh
// marks them; nothing for a value outside 0 to 255.
void MarkTraffic(int fd, int trafficClass);

// Connects to the addresses in turn, in up to `options.attempts` rounds, each address with a fair
// share of the time that is left (and no more than `options.timeoutSeconds`), and tunes the socket
// that answers (see TuneSocket). Answers kOk, the socket in `socketFd` and in `bannerBy` when the
// host's banner must have come (the set-up deadline when no timeout was asked for); otherwise the
// code for the last address's failure, kConfigurationError when no address could be connected
// from the source the options ask for.
ReturnCode Connect(const AddressList& addresses, const Deadline& deadline,
                   const ConnectOptions& options, int* socketFd, Clock::time_point* bannerBy);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_NETWORK_H
