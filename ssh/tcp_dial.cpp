/*
 * Turns an address text into a connected socket in three independent steps: the text is split into
 * host and port, the port becomes a number, and the host is resolved and its addresses are tried
 * in the resolver's order. The steps share no state, so the caller passes one step's output to the
 * next. Failures come back as finished messages in a Result. One deadline covers all the
 * connection attempts together.
 */
#include "ssh/tcp_dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <utility>

namespace simply_ssh {

using platform::Fail;
using platform::Result;

namespace {

// "127.0.0.1:22" or "[::1]:22" for an address the resolver gave.
std::string NumericAddress(const sockaddr* address, socklen_t length, std::string* hostOnly) {
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    // A failed conversion does not stop the dial; hostOnly then keeps what the caller had in it.
    return "?";
  }
  if (hostOnly != nullptr) *hostOnly = host;
  if (address->sa_family == AF_INET6) return "[" + std::string(host) + "]:" + service;
  return std::string(host) + ":" + service;
}

}  // namespace

Result<int> ParsePort(const std::string& port) {
  if (port.empty()) return 0;
  // A sign or a space is no digit, so "-1" goes to the service lookup below.
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // "99999" parses whole and fails the range test, while digits too many for a long fail through
    // error.
    if (error != std::errc() || end != port.data() + port.size() || value > 65535) {
      return Fail("dial tcp: address " + port + ": invalid port");
    }
    return static_cast<int>(value);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(nullptr, port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return Fail("dial tcp: lookup tcp/" + port + ": unknown port");
  }
  int value = 0;
  // The lookup had no host, so just the port counts, and the first entry is enough. It is stored
  // in network byte order.
  if (found->ai_family == AF_INET) {
    value = ntohs(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_port);
  } else if (found->ai_family == AF_INET6) {
    value = ntohs(reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_port);
  }
  freeaddrinfo(found);
  return value;
}

Result<TcpConnection> DialTcp(const std::string& host, int port, const Deadline& deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    std::string reason = status == EAI_NONAME || status == EAI_NODATA
                             ? "no such host"
                             : (status == EAI_SYSTEM ? platform::ErrnoText(errno)
                                                     : std::string(gai_strerror(status)));
    return Fail("dial tcp: lookup " + host + ": " + reason);
  }
  // The loop walks this list, so it must live until the function returns, whichever return that
  // is.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);

  // Later failures do not overwrite this: when two addresses refuse, the message names the first.
  std::string firstError;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    std::string ip;
    const std::string address = NumericAddress(entry->ai_addr, entry->ai_addrlen, &ip);
    // Non-blocking while it connects, so that the wait is ours and bounded.
    Socket socket(::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                           entry->ai_protocol));
    if (socket.Get() < 0) {
      if (firstError.empty()) {
        firstError = "dial tcp " + address + ": socket: " + platform::ErrnoText(errno);
      }
      continue;
    }
    int result = ::connect(socket.Get(), entry->ai_addr, entry->ai_addrlen);
    int error = result == 0 ? 0 : errno;
    // An interrupted connect is still under way in the kernel, so it is waited for like
    // EINPROGRESS and not called again.
    if (error == EINTR || error == EINPROGRESS) {
      // The connect goes on in the background: wait for its outcome, until the deadline.
      pollfd waiting{socket.Get(), POLLOUT, 0};
      int ready;
      while ((ready = ::poll(&waiting, 1, deadline.PollTimeout())) < 0 && errno == EINTR) {
      }
      if (ready == 0) {
        // The deadline is shared: the addresses after this one get no time either.
        return Fail("dial tcp " + address + ": connect: " + deadline.TimedOut());
      }
      // A refused connect also wakes the poll; SO_ERROR tells the outcome, 0 meaning connected.
      socklen_t length = sizeof error;
      if (getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error != 0) {
      if (firstError.empty()) {
        firstError = "dial tcp " + address + ": connect: " + platform::ErrnoText(error);
      }
      continue;
    }
    // libssh is given a blocking socket, as it makes its own.
    int flags = ::fcntl(socket.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return Fail("dial tcp " + address + ": fcntl: " + platform::ErrnoText(errno));
    }
    int on = 1;
    setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return TcpConnection{std::move(socket), ip, address};
  }
  // Each failed address sets firstError, so it is empty here just when the list had no entries.
  if (firstError.empty()) firstError = "dial tcp: lookup " + host + ": no such host";
  return Fail(firstError);
}

Result<HostPort> SplitHostPort(std::string_view address) {
  auto addressError = [&](std::string_view why) {
    return Fail("address " + std::string(address) + ": " + std::string(why));
  };
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";

  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return addressError(kMissingPort);
  std::string_view host;
  std::size_t openFrom = 0;
  std::size_t closeFrom = 0;
  if (address.front() == '[') {
    const std::size_t end = address.find(']');
    if (end == std::string_view::npos) return addressError("missing ']' in address");
    if (end + 1 == address.size()) return addressError(kMissingPort);
    // In "[::1]:22" the bracket is at 4 and the last colon at 5. "[::1]:2:2" has its last colon at
    // 7 and a colon after the bracket: too many. "[::1]22" has its last colon at 2 and a digit
    // there: missing port.
    if (end + 1 != colon) {
      return addressError(address[end + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    host = address.substr(1, end - 1);
    openFrom = 1;
    closeFrom = end + 1;
  } else {
    host = address.substr(0, colon);
    // "::1:22" splits at index 3, and the host "::1" still holds colons.
    if (host.find(':') != std::string_view::npos) return addressError(kTooManyColons);
  }
  if (address.find('[', openFrom) != std::string_view::npos) {
    return addressError("unexpected '[' in address");
  }
  if (address.find(']', closeFrom) != std::string_view::npos) {
    return addressError("unexpected ']' in address");
  }
  // "host:" passes with an empty port, which ParsePort reads as 0.
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace simply_ssh
