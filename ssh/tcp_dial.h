// The TCP half of a dial: the address "host:port" split and its port read as the network layer
// reads them, the host resolved and the first address that answers connected to (TCP_NODELAY,
// close-on-exec). The socket belongs to the returned TcpConnection until it is released to the
// SSH session. Error texts are the network layer's:
//   "address ::1:22: too many colons in address"          (and the other SplitHostPort texts)
//   "dial tcp: address 99999: invalid port"
//   "dial tcp: lookup tcp/nosuch: unknown port"
//   "dial tcp: lookup HOST: no such host"
//   "dial tcp 127.0.0.1:0: connect: connection refused"   (the first address tried)
//   "dial tcp 192.0.2.1:22: connect: timed out after 30 s" (no answer before the deadline)
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "ssh/deadline.h"

namespace simply_ssh {

// Owner of a socket descriptor: closes it unless it was released.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Splits "host:port" at its last colon as the network layer does; "[::1]:22" gives "::1".
// Error texts name the address: "address ::1:22: too many colons in address".
struct HostPort {
  std::string host;
  std::string port;
};
platform::Result<HostPort> SplitHostPort(std::string_view address);

// The port as the network layer reads it: empty is 0, digits up to 65535, else a service name.
platform::Result<int> ParsePort(const std::string& port);

// A connected socket (blocking) and the numeric address it reached: "127.0.0.1", "::1", and with
// the port "127.0.0.1:22", "[::1]:22".
struct TcpConnection {
  Socket socket;
  std::string remoteIp;
  std::string remoteAddress;
};

// Resolves `host` (empty: the local machine) and connects to the first address that answers
// before `deadline` (the name lookup itself is not bounded). The error names the first address
// tried, as "dial tcp 127.0.0.1:0: connect: connection refused", or the one that was still being
// tried when the deadline passed.
platform::Result<TcpConnection> DialTcp(const std::string& host, int port,
                                        const Deadline& deadline);

}  // namespace simply_ssh
