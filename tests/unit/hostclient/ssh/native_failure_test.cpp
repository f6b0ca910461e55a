// What each cause of a failed set-up looks like to a user: the code the client answers for it,
// through a real set-up against listeners on loopback. The causes that need a host which signs
// on (host-key verdicts, sign-on answers, refused channels and exec requests, lost connections)
// are shown through karsode's reports in tests/testhost (fault_test.cpp, both_hosts_test.cpp,
// signon_test.cpp, vanishing_test.cpp) and in channel_refusal_test.cpp.
#include "hostclient/ssh/native_failure.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "hostclient/hostclient.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/command_run.h"
#include "tests/support/temp_home.h"

namespace sshclient {
namespace {

// A TCP socket on 127.0.0.1 that listens when asked to; with `serve`, a thread takes one
// connection and hands it over.
class Listener {
 public:
  Listener(bool listening, const std::function<void(int)>& serve) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    if (!listening || listen(fd_, 1) != 0 || !serve) return;
    server_ = std::thread([this, serve] {
      int connection = accept(fd_, nullptr, nullptr);
      if (connection >= 0) {
        serve(connection);
        close(connection);
      }
    });
  }
  ~Listener() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    if (fd_ >= 0) close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::string system() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread server_;
};

void SendText(int connection, const char* text) {
  ssize_t sent = send(connection, text, strlen(text), MSG_NOSIGNAL);
  (void)sent;
  char buffer[256];
  // Reads what the client sends until it gives up, so that our close comes last.
  while (recv(connection, buffer, sizeof buffer, 0) > 0) {
  }
}

// The code StartRemoteCommand answers for `system` as `user` with `password`, with HOME at
// `home` (and the set-up bound of the client as the only limit).
ReturnCode StartCode(const testsupport::TempHome& home, const std::string& system, const char* user,
                     const char* password) {
  setenv("HOME", home.path().c_str(), 1);
  ClientHandle systemHandle = 0;
  ReturnCode code = MakeSystem(system.c_str(), &systemHandle);
  if (code != kOk) return code;
  if (SetSystemUser(systemHandle, user) != kOk || SetSystemPassword(systemHandle, password) != kOk)
    return -1;
  ClientHandle command = 0;
  code = StartRemoteCommand(systemHandle, &command);
  if (command != 0) StopRemoteCommand(command);
  DropSystem(systemHandle);
  return code;
}

TEST(NativeFailureTest, SetUpFailuresAsTheUserSeesThem) {
  struct Row {
    const char* why;
    bool listening;
    std::function<void(int)> serve;
    const char* system;  // the listener's own when NULL
    const char* user;
    const char* password;
    bool knownHostsIsDirectory;
    ReturnCode expected;
  };
  const Row rows[] = {
      {"a name that cannot exist", false, nullptr, "no-such-host.invalid", "u", "pw", false,
       kHostNotFound},
      {"nothing listens on the port: refused", false, nullptr, nullptr, "u", "pw", false,
       kHostNotFound},
      {"the host hangs up before saying anything: no refusal of this user", true,
       [](int connection) { (void)connection; }, nullptr, "u", "pw", false, kCommunicationsError},
      {"the host speaks only a protocol version we do not", true,
       [](int connection) { SendText(connection, "SSH-1.5-OldServer\r\n"); }, nullptr, "u", "pw",
       false, kCommunicationsError},
      {"known_hosts that cannot be read might hold a revocation", true, nullptr, nullptr, "u", "pw",
       true, kConfigurationError},
      {"no user to sign on as", true, nullptr, nullptr, "", "pw", false, kSecurityError},
      {"an empty password", true, nullptr, nullptr, "u", "", false, kSecurityError},
  };
  for (const Row& row : rows) {
    testsupport::TempHome home;
    if (row.knownHostsIsDirectory) mkdir(home.knownHostsPath().c_str(), 0700);
    Listener listener(row.listening, row.serve);
    std::string system = row.system != nullptr ? row.system : listener.system();
    EXPECT_EQ(StartCode(home, system, row.user, row.password), row.expected) << row.why;
  }
}

TEST(NativeFailureTest, LibsshErrorFromItsText) {
  const struct {
    const char* text;
    int lastErrno;
    LibsshError expected;
    const char* why;
  } rows[] = {
      {"Received SSH_MSG_DISCONNECT: 2:Too many authentication failures", 0,
       LibsshError::kHostDisconnected, "sshd after MaxAuthTries"},
      {"Packet filter: rejected packet (type 60)", 0, LibsshError::kPasswordChangeAsk,
       "password-change request during password sign-on"},
      {"Packet filter: rejected packet (type 61)", 0, LibsshError::kOther,
       "another unexpected message is a protocol failure"},
      {"ssh_packet_send: Out of memory", 0, LibsshError::kAllocationFailed, "libssh's own"},
      {"PRNG error", ENOMEM, LibsshError::kAllocationFailed, "crypto library out of memory"},
      {"", ENOMEM, LibsshError::kAllocationFailed, "failed allocation without a text"},
      {"Socket error: disconnected", 0, LibsshError::kHostDisconnected,
       "closed without a DISCONNECT, as Dropbear after its MaxAuthTries"},
      {"Socket error: Connection reset by peer", 0, LibsshError::kOther, "connection reset"},
      {"Socket error: Connection reset by peer", EAGAIN, LibsshError::kOther,
       "a stale EAGAIN means nothing"},
      {nullptr, 0, LibsshError::kOther, "no text at all"},
      {"kex error : no match for method server host key algo: server [ssh-ed25519], client "
       "[rsa-sha2-512,rsa-sha2-256]",
       0, LibsshError::kNoCommonAlgorithm, "no host-key type in common"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ReadLibsshError(row.text, row.lastErrno), row.expected) << row.why;
  }
}

TEST(NativeFailureTest, ChannelRefusalReasonFromLibsshText) {
  EXPECT_EQ(ChannelRefusalReason("Channel opening failure: channel 43 error (1) prohibited"), 1);
  EXPECT_EQ(ChannelRefusalReason("Channel opening failure: channel 43 error (4) "), 4);
  EXPECT_EQ(ChannelRefusalReason("Channel opening failure: channel 43 error (4261412865) x"),
            INT_MAX);
  EXPECT_EQ(ChannelRefusalReason("Socket error: disconnected"), 0);
  EXPECT_EQ(ChannelRefusalReason(nullptr), 0);
}

}  // namespace
}  // namespace sshclient
