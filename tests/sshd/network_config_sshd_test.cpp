// The user's settings for the connect itself, against sshd: the family, the source address or
// interface, the time the connect and the banner may take, and the attempts, each shown by where
// sshd says the connection came from, or by a host that only answers too late.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/sshd/sshd_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace sshdtest;

const char kSuccess[] = "Command ran successfully";
const char kCommunicationsError[] =
    "Connection attempt failed failed with return code 4019: A communications error occurred.\n";
const char kConfigurationError[] =
    "Connection attempt failed failed with return code 4001: A configuration error has "
    "occurred.\n";
const char kHostNotFound[] =
    "Connection attempt failed failed with return code 4012: Madrel system inactive or does not "
    "exist.\n";

// A TCP relay on 127.0.0.1 to sshd: it starts listening `listenAfter` seconds after it starts, and
// passes each connection on only `answerAfter` seconds after taking it, sending nothing before.
// Its port is "fd=N" for a socket that the caller bound and handed down, or a port number.
// With a seventh argument, it writes there the traffic class of each packet with data that the
// client sent, one number a line, and "end" once the client has closed or reset its connection.
const char kRelay[] = R"(
import socket, sys, threading, time
port_file, target, listen_after, answer_after, port = sys.argv[1], int(sys.argv[2]), \
    float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
time.sleep(listen_after)
if port.startswith("fd="):
    listener = socket.socket(fileno=int(port[3:]))
else:
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
listener.listen(8)
def pump(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    try:
        b.shutdown(socket.SHUT_WR)
    except OSError:
        pass
def watch_marks(sniffer, port, path):
    with open(path, "a") as log:
        while True:
            frame = sniffer.recv(65536)
            ip = frame[14:]
            if len(ip) < 40 or ip[0] >> 4 != 4 or ip[9] != 6:
                continue
            header = (ip[0] & 15) * 4
            tcp = ip[header:]
            total = int.from_bytes(ip[2:4], "big")
            data = total - header - (tcp[12] >> 4) * 4
            if int.from_bytes(tcp[2:4], "big") != port:
                continue
            if data > 0:
                log.write("%d\n" % (ip[1] & 0xfc))
            # The client's FIN or RST comes after its last data: the log is whole.
            if tcp[13] & 0x05:
                log.write("end\n")
            log.flush()
def serve(client):
    time.sleep(answer_after)
    upstream = socket.create_connection(("127.0.0.1", target))
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
    pump(client, upstream)
if len(sys.argv) > 6 and sys.argv[6]:
    # A TCP socket hands its reader no marks: the packets are read off the loopback device, from
    # before the port is made known. Those with data for the relay's port are the client's.
    sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    sniffer.bind(("lo", 0))
    threading.Thread(target=lambda: watch_marks(sniffer, listener.getsockname()[1], sys.argv[6]),
                     daemon=True).start()
with open(port_file + ".new", "w") as f:
    f.write(str(listener.getsockname()[1]))
import os
os.rename(port_file + ".new", port_file)
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
)";

// A port on 127.0.0.1 that is bound and not listened on: a connection to it is refused, and no
// other program (another suite on the machine) can take it while this lives. A relay may be given
// the socket to listen on later.
class UnusedPort {
 public:
  UnusedPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = std::to_string(ntohs(address.sin_port));
    }
  }
  ~UnusedPort() {
    if (fd_ >= 0) close(fd_);
  }
  UnusedPort(const UnusedPort&) = delete;
  UnusedPort& operator=(const UnusedPort&) = delete;
  // Empty when no port could be had.
  const std::string& port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string port_;
};

class Relay {
 public:
  // `port` null: any free one, known once the relay listens (see WaitUntilListening); otherwise
  // the relay listens on that bound socket, which it is handed.
  Relay(const std::string& targetPort, double listenAfter, double answerAfter,
        const UnusedPort* port = nullptr, const std::string& marksPath = "") {
    char pattern[] = "/tmp/karsode-relay-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    // Inherited by the relay alone: open across its exec only while it starts.
    if (port != nullptr) fcntl(port->fd(), F_SETFD, 0);
    pid_ = testsupport::StartProcess(
        {"/usr/bin/python3", "-c", kRelay, dir_ + "/port", targetPort, std::to_string(listenAfter),
         std::to_string(answerAfter), port != nullptr ? "fd=" + std::to_string(port->fd()) : "0",
         marksPath},
        {}, dir_ + "/log", port != nullptr ? port->fd() : -1);
    if (port != nullptr) fcntl(port->fd(), F_SETFD, FD_CLOEXEC);
  }
  ~Relay() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) testsupport::RemoveTree(dir_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The port once the relay listens; empty when it did not come up.
  std::string WaitUntilListening() const {
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      std::string port = ReadFile(dir_ + "/port");
      if (!port.empty()) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

class NetworkSettings : public SshdTest {
 protected:
  ProcessResult RunWith(const std::string& config, const std::string& system,
                        const std::vector<std::string>& wrapper = {}) {
    home_.WriteFile(".ssh/config", config);
    return RunKarsode(home_, "true", system, sshd_->User(), sshd_->Password(), 60, wrapper);
  }
  std::string HostKey() const { return sshd_->env.at("SSHD_HOSTKEY_PUB"); }
  // How many connections sshd says came from `source`.
  size_t ConnectionsFrom(const std::string& source) const {
    const std::string log = sshd_->Log();
    const std::string needle = "Connection from " + source + " port ";
    size_t count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(NetworkSettings, BindAddressIsTheSourceSshdSees) {
  ProcessResult result = RunWith("BindAddress 127.0.0.2\n", System());
  EXPECT_EQ(result.out, kSuccess) << result.err;
  EXPECT_EQ(ConnectionsFrom("127.0.0.2"), 1U) << sshd_->Log();
  EXPECT_EQ(ConnectionsFrom("127.0.0.1"), 0U) << sshd_->Log();
}

TEST_F(NetworkSettings, ASourceThatCannotBeHadIsAConfigurationError) {
  const struct {
    const char* config;
    const char* why;
  } rows[] = {
      {"BindAddress 192.0.2.1\n", "an address that is not this machine's"},
      {"BindAddress ::1\n", "an address of the other family only"},
      {"BindAddress no-such-name.invalid\n", "a name that does not resolve"},
      {"BindInterface karsode-none0\n", "an interface that does not exist"},
  };
  for (const auto& row : rows) {
    ProcessResult result = RunWith(row.config, System());
    EXPECT_EQ(result.out, kConfigurationError) << row.why;
    EXPECT_EQ(result.err, "") << row.why;
  }
  EXPECT_EQ(ConnectionsFrom("127.0.0.1"), 0U) << sshd_->Log();
}

// Loopback's only IPv4 address is 127.0.0.1, which ssh takes when the interface has no other.
TEST_F(NetworkSettings, BindInterfaceConnectsFromItsAddress) {
  ProcessResult result = RunWith("BindInterface lo\n", System());
  EXPECT_EQ(result.out, kSuccess) << result.err;
  EXPECT_EQ(ConnectionsFrom("127.0.0.1"), 1U) << sshd_->Log();
}

// A name that resolves to ::1 and to 127.0.0.1, in a hosts file of the run's own mount namespace,
// against an sshd that listens on both: the family decides which one sshd sees.
TEST(AddressFamily, DecidesWhichAddressOfTheNameIsUsed) {
  START_SSHD(sshd, {"--config-line", "ListenAddress ::1"});
  TempHome home;
  const std::string hosts = home.path() + "/hosts";
  home.WriteFile("hosts", "::1 karsode-both-families\n127.0.0.1 karsode-both-families\n");
  home.AddKnownHost("[karsode-both-families]:" + sshd->Port(), sshd->env.at("SSHD_HOSTKEY_PUB"));
  const std::vector<std::string> ownHostsFile = {"/usr/bin/unshare",
                                                 "--mount",
                                                 "--propagation",
                                                 "private",
                                                 "/bin/sh",
                                                 "-c",
                                                 "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                                 hosts};
  const struct {
    const char* config;
    const char* source;
  } rows[] = {
      {"AddressFamily inet\n", "127.0.0.1"},
      {"AddressFamily inet6\n", "::1"},
  };
  for (const auto& row : rows) {
    home.WriteFile(".ssh/config", row.config);
    const std::string before = sshd->Log();
    ProcessResult result = RunKarsode(home, "true", "karsode-both-families:" + sshd->Port(),
                                      sshd->User(), sshd->Password(), 60, ownHostsFile);
    if (result.err.find("unshare") != std::string::npos) GTEST_SKIP() << result.err;
    EXPECT_EQ(result.out, kSuccess) << row.config << result.err;
    const std::string added = sshd->Log().substr(before.size());
    EXPECT_NE(added.find(std::string("Connection from ") + row.source + " port "),
              std::string::npos)
        << row.config << added;
  }
}

// A host that takes the connection and sends its banner only after 10 s: karsode's own bound
// waits for it, ConnectTimeout 3 does not.
TEST_F(NetworkSettings, ConnectTimeoutBoundsTheBanner) {
  Relay late(sshd_->Port(), 0, 10);
  const std::string port = late.WaitUntilListening();
  ASSERT_NE(port, "");
  home_.AddKnownHost("[127.0.0.1]:" + port, HostKey());
  const struct {
    const char* config;
    const char* out;
  } rows[] = {
      {"ConnectTimeout 3\n", kCommunicationsError},
      {"", kSuccess},
      {"ConnectTimeout 20\n", kSuccess},
  };
  for (const auto& row : rows) {
    ProcessResult result = RunWith(row.config, "127.0.0.1:" + port);
    EXPECT_EQ(result.out, row.out) << row.config << result.err;
  }
}

// Nothing listens at first; a host that starts listening 1.5 s later is reached with more
// attempts, a second apart.
TEST_F(NetworkSettings, ConnectionAttemptsWaitForAHostThatStartsLate) {
  const UnusedPort unused;
  const std::string& port = unused.port();
  ASSERT_NE(port, "");
  home_.AddKnownHost("[127.0.0.1]:" + port, HostKey());
  EXPECT_EQ(RunWith("ConnectionAttempts 1\n", "127.0.0.1:" + port).out, kHostNotFound);
  Relay starting(sshd_->Port(), 1.5, 0, &unused);
  ProcessResult result = RunWith("ConnectionAttempts 4\n", "127.0.0.1:" + port);
  EXPECT_EQ(result.out, kSuccess) << result.err;
}

// The relay's log of marks once it ends with the line "end", or as it stands after 30 s.
std::string WaitForEnd(const std::string& marksPath) {
  const sshclient::Deadline deadline(30);
  std::string marks = ReadFile(marksPath);
  while (marks.find("end\n") == std::string::npos && !deadline.Passed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    marks = ReadFile(marksPath);
  }
  return marks;
}

// The traffic class of the client's first packet with data (its banner) and of its last (the end
// of the run), as read off the loopback device: the first value of IPQoS until sign-on, the second
// after it, with the defaults of the machine's ssh (lowdelay, throughput) when the setting is not
// given.
TEST_F(NetworkSettings, IpQosMarksThePacketsBeforeAndAfterSignOn) {
  const struct {
    const char* config;
    const char* marks;
  } rows[] = {
      {"", "16 8"},
      {"IPQoS af21 cs1\n", "72 32"},
      {"IPQoS cs3\n", "96 96"},
      {"IPQoS 0x28 none\n", "40 40"},
  };
  for (const auto& row : rows) {
    const std::string marksPath = home_.path() + "/marks";
    home_.WriteFile("marks", "");
    Relay relay(sshd_->Port(), 0, 0, nullptr, marksPath);
    const std::string port = relay.WaitUntilListening();
    ASSERT_NE(port, "");
    home_.AddKnownHost("[127.0.0.1]:" + port, HostKey());
    ProcessResult result = RunWith(row.config, "127.0.0.1:" + port);
    EXPECT_EQ(result.out, kSuccess) << row.config << result.err;
    // The sniffer reads the packets in a thread of its own, behind the run: its log is whole
    // once it has seen the client close the connection.
    std::string marks = WaitForEnd(marksPath);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = marks.find('\n', start)) != std::string::npos;
         start = end + 1) {
      if (marks.compare(start, end - start, "end") != 0)
        lines.push_back(marks.substr(start, end - start));
    }
    ASSERT_FALSE(lines.empty()) << row.config;
    EXPECT_EQ(lines.front() + " " + lines.back(), row.marks) << row.config << marks;
  }
}

}  // namespace
