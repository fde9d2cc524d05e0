// A TCP relay for benchmarks that makes a loopback server look far away: every byte is held
// DELAY_MS in each direction (half the round trip), in order, without limiting throughput, or
// at most --rate MBIT megabits per second in each direction. It listens on 127.0.0.1 (port 0:
// a free one) and prints the port on standard output, then forwards each connection to
// 127.0.0.1:TARGET_PORT; a half-close is passed on after the data before it. When a connection
// ends it writes "closed: UP bytes up, DOWN bytes down" (what it relayed each way) to standard
// error. It runs until it is killed (or, with --exit-with-parent, until the process that started
// it ends).
//
//   wan_relay LISTEN_PORT TARGET_PORT DELAY_MS [--rate MBIT] [--exit-with-parent]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Nanos = std::int64_t;
constexpr Nanos kNever = INT64_MAX;
constexpr Nanos kNanosPerSecond = 1'000'000'000;

constexpr std::size_t kReadLength = 256 * 1024;
constexpr int kReadsPerWakeup = 8;  // per socket, so that one fast sender does not starve others
constexpr int kSocketBuffer = 4 << 20;
// Without a rate, a direction stops reading while this much waits in it: the peer's own flow
// control (TCP, SSH channel windows) keeps far less in flight, so this only guards memory.
constexpr std::size_t kMaxQueuedUnlimited = 256u << 20;
// With a rate, the queue holds what is on the way (rate x delay) plus this much of backlog, as
// a router's buffer would; beyond it the sender waits in its own socket buffer.
constexpr Nanos kRateBacklog = 100'000'000;
constexpr std::size_t kMinQueued = 1u << 20;
// The token bucket's depth: this much time of the rate, at least kMinBurst bytes.
constexpr Nanos kBurstTime = 2'000'000;
constexpr double kMinBurst = 16 * 1024;

Nanos Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * kNanosPerSecond + t.tv_nsec;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "wan_relay: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { Close(); }
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Settings {
  int listenPort = 0;
  int targetPort = 0;
  Nanos delay = 0;
  double bytesPerNano = 0;  // 0: no limit
  bool exitWithParent = false;
};

// Bytes that arrived together, released once `due` has come.
struct Chunk {
  Nanos due;
  std::vector<char> bytes;
  std::size_t sent = 0;
};

// One way of a relayed connection: what was read from `from`, on its way to `to`.
struct Direction {
  int from = -1, to = -1;
  std::deque<Chunk> queue;
  std::size_t queuedBytes = 0;
  bool readDone = false;  // end of stream (or a reset) from `from`
  Nanos finDue = 0;
  bool finSent = false;
  bool writeBlocked = false;  // `to` is full: waiting for it to become writable
  double tokens = 0;
  Nanos tokensAt = 0;
  std::uint64_t relayed = 0;  // bytes read from `from`
};

struct Link;
// What an epoll event points at: one socket of a link.
struct Endpoint {
  Link* link;
  bool isServer;
  std::uint32_t registered = 0;
  bool inEpoll = false;
};

struct Link {
  Fd client, server;
  bool connecting = true;
  bool broken = false;
  Direction up;    // client -> server
  Direction down;  // server -> client
  Endpoint clientEnd{this, false}, serverEnd{this, true};
};

class Relay {
 public:
  explicit Relay(const Settings& settings) : settings_(settings) {
    if (settings_.bytesPerNano > 0) {
      burst_ = std::max(kMinBurst, settings_.bytesPerNano * kBurstTime);
      maxQueued_ = std::max<std::size_t>(
          kMinQueued,
          static_cast<std::size_t>(settings_.bytesPerNano *
                                   static_cast<double>(settings_.delay + kRateBacklog)));
    } else {
      maxQueued_ = kMaxQueuedUnlimited;
    }
    buffer_.resize(kReadLength);
  }

  int Listen() {
    listener_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener_.Get() < 0) Die("socket");
    int one = 1;
    ::setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listen, so that accepted sockets inherit it and their window scale fits.
    TuneSocket(listener_.Get());
    sockaddr_in address = Loopback(settings_.listenPort);
    if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      Die("bind 127.0.0.1:" + std::to_string(settings_.listenPort));
    if (::listen(listener_.Get(), 1024) != 0) Die("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      Die("getsockname");

    epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
    timer_ = Fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (epoll_.Get() < 0 || timer_.Get() < 0) Die("epoll/timerfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listener_;
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, listener_.Get(), &event) != 0) Die("epoll_ctl");
    event.data.ptr = &timer_;
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, timer_.Get(), &event) != 0) Die("epoll_ctl");
    return ntohs(address.sin_port);
  }

  [[noreturn]] void Run(pid_t parent) {
    std::vector<epoll_event> events(256);
    for (;;) {
      ArmTimer(NextWakeup());
      int count = ::epoll_wait(epoll_.Get(), events.data(), static_cast<int>(events.size()),
                               settings_.exitWithParent ? 1000 : -1);
      if (count < 0 && errno != EINTR) Die("epoll_wait");
      if (settings_.exitWithParent && ::getppid() != parent) std::exit(0);
      Nanos now = Now();
      for (int i = 0; i < count; ++i) {
        void* target = events[i].data.ptr;
        if (target == &listener_) {
          AcceptAll();
        } else if (target == &timer_) {
          std::uint64_t expirations;
          [[maybe_unused]] ssize_t n = ::read(timer_.Get(), &expirations, sizeof expirations);
        } else {
          OnEvent(*static_cast<Endpoint*>(target), events[i].events, now);
        }
      }
      now = Now();
      for (auto& link : links_) {
        if (link->broken) continue;
        if (!Flush(*link, link->up, now) || !Flush(*link, link->down, now)) {
          Break(*link);
          continue;
        }
        if (link->up.finSent && link->down.finSent) {
          Break(*link);
          continue;
        }
        UpdateInterest(link->clientEnd);
        UpdateInterest(link->serverEnd);
      }
      links_.remove_if([](const std::unique_ptr<Link>& link) { return link->broken; });
    }
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  // Large fixed buffers (beyond net.core.*mem_max where we may), no Nagle delay.
  static void TuneSocket(int fd) {
    int size = kSocketBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  void AcceptAll() {
    for (;;) {
      int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
          std::fprintf(stderr, "wan_relay: accept: %s\n", std::strerror(errno));
        return;
      }
      auto link = std::make_unique<Link>();
      link->client = Fd(fd);
      TuneSocket(fd);
      link->server = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (link->server.Get() < 0) {
        std::fprintf(stderr, "wan_relay: socket: %s\n", std::strerror(errno));
        continue;
      }
      TuneSocket(link->server.Get());
      sockaddr_in address = Loopback(settings_.targetPort);
      if (::connect(link->server.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) ==
          0) {
        link->connecting = false;
      } else if (errno != EINPROGRESS) {
        std::fprintf(stderr, "wan_relay: connect 127.0.0.1:%d: %s\n", settings_.targetPort,
                     std::strerror(errno));
        continue;
      }
      Nanos now = Now();
      link->up.from = link->down.to = link->client.Get();
      link->up.to = link->down.from = link->server.Get();
      link->up.tokens = link->down.tokens = burst_;
      link->up.tokensAt = link->down.tokensAt = now;
      UpdateInterest(link->clientEnd);
      UpdateInterest(link->serverEnd);
      links_.push_back(std::move(link));
    }
  }

  bool Paused(const Direction& d) const { return d.queuedBytes >= maxQueued_; }

  void UpdateInterest(Endpoint& end) {
    Link& link = *end.link;
    std::uint32_t wanted = 0;
    int fd;
    if (end.isServer) {
      fd = link.server.Get();
      if (link.connecting) {
        wanted = EPOLLOUT;
      } else {
        if (!link.down.readDone && !Paused(link.down)) wanted |= EPOLLIN;
        if (link.up.writeBlocked) wanted |= EPOLLOUT;
      }
    } else {
      fd = link.client.Get();
      if (!link.up.readDone && !Paused(link.up)) wanted |= EPOLLIN;
      if (link.down.writeBlocked) wanted |= EPOLLOUT;
    }
    if (end.inEpoll && wanted == end.registered) return;
    epoll_event event{};
    event.events = wanted;
    event.data.ptr = &end;
    // A socket that waits for nothing leaves the set: a hang-up would otherwise be reported on
    // every round while its link still delivers delayed data the other way.
    int op = wanted == 0 ? EPOLL_CTL_DEL : end.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (op == EPOLL_CTL_DEL && !end.inEpoll) return;
    if (::epoll_ctl(epoll_.Get(), op, fd, &event) != 0) Die("epoll_ctl");
    end.inEpoll = wanted != 0;
    end.registered = wanted;
  }

  void OnEvent(Endpoint& end, std::uint32_t events, Nanos now) {
    Link& link = *end.link;
    if (link.broken) return;
    if (end.isServer && link.connecting) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(link.server.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        std::fprintf(stderr, "wan_relay: connect 127.0.0.1:%d: %s\n", settings_.targetPort,
                     std::strerror(error));
        Break(link);
        return;
      }
      link.connecting = false;
      return;
    }
    Direction& reading = end.isServer ? link.down : link.up;
    Direction& writing = end.isServer ? link.up : link.down;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !reading.readDone) Read(reading, now);
    if (events & (EPOLLOUT | EPOLLERR)) writing.writeBlocked = false;
  }

  void Read(Direction& d, Nanos now) {
    for (int i = 0; i < kReadsPerWakeup && !Paused(d); ++i) {
      ssize_t n = ::recv(d.from, buffer_.data(), buffer_.size(), 0);
      if (n > 0) {
        d.queue.push_back(Chunk{now + settings_.delay, {buffer_.data(), buffer_.data() + n}});
        d.queuedBytes += static_cast<std::size_t>(n);
        d.relayed += static_cast<std::uint64_t>(n);
        if (static_cast<std::size_t>(n) < buffer_.size()) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of stream, or a reset: the other side gets a FIN once the data before it is out.
      d.readDone = true;
      d.finDue = now + settings_.delay;
      return;
    }
  }

  void Refill(Direction& d, Nanos now) {
    d.tokens =
        std::min(burst_, d.tokens + static_cast<double>(now - d.tokensAt) * settings_.bytesPerNano);
    d.tokensAt = now;
  }

  // Sends what is due (and what the rate allows); false when the link failed.
  bool Flush(Link& link, Direction& d, Nanos now) {
    if ((&d == &link.up && link.connecting) || d.writeBlocked) return true;
    bool limited = settings_.bytesPerNano > 0;
    while (!d.queue.empty() && d.queue.front().due <= now) {
      Chunk& chunk = d.queue.front();
      std::size_t want = chunk.bytes.size() - chunk.sent;
      if (limited) {
        Refill(d, now);
        auto allowed = static_cast<std::size_t>(d.tokens);
        if (static_cast<double>(allowed) < std::min(static_cast<double>(want), burst_)) break;
        want = std::min(want, allowed);
      }
      ssize_t n = ::send(d.to, chunk.bytes.data() + chunk.sent, want, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          d.writeBlocked = true;
          break;
        }
        return false;
      }
      auto sent = static_cast<std::size_t>(n);
      chunk.sent += sent;
      d.queuedBytes -= sent;
      if (limited) d.tokens -= static_cast<double>(sent);
      if (chunk.sent == chunk.bytes.size()) d.queue.pop_front();
      if (sent < want) {
        d.writeBlocked = true;
        break;
      }
    }
    if (d.queue.empty() && d.readDone && !d.finSent && d.finDue <= now) {
      ::shutdown(d.to, SHUT_WR);
      d.finSent = true;
    }
    return true;
  }

  Nanos NextWakeup(const Link& link, const Direction& d) const {
    if ((&d == &link.up && link.connecting) || d.writeBlocked) return kNever;
    if (!d.queue.empty()) {
      const Chunk& chunk = d.queue.front();
      Nanos at = chunk.due;
      if (settings_.bytesPerNano > 0) {
        double need = std::min(static_cast<double>(chunk.bytes.size() - chunk.sent), burst_);
        if (d.tokens < need)
          at = std::max(
              at, d.tokensAt +
                      static_cast<Nanos>(std::ceil((need - d.tokens) / settings_.bytesPerNano)) +
                      1);
      }
      return at;
    }
    if (d.readDone && !d.finSent) return d.finDue;
    return kNever;
  }

  Nanos NextWakeup() const {
    Nanos next = kNever;
    for (const auto& link : links_) {
      if (link->broken) continue;
      next = std::min({next, NextWakeup(*link, link->up), NextWakeup(*link, link->down)});
    }
    return next;
  }

  void ArmTimer(Nanos at) {
    itimerspec deadline{};
    if (at != kNever) {
      at = std::max<Nanos>(at, 1);  // zero would disarm; a time passed fires at once
      deadline.it_value.tv_sec = at / kNanosPerSecond;
      deadline.it_value.tv_nsec = at % kNanosPerSecond;
    }
    if (::timerfd_settime(timer_.Get(), TFD_TIMER_ABSTIME, &deadline, nullptr) != 0)
      Die("timerfd_settime");
  }

  // Closes both sockets at once; the link is dropped at the end of the round.
  void Break(Link& link) {
    std::fprintf(stderr, "closed: %llu bytes up, %llu bytes down\n",
                 static_cast<unsigned long long>(link.up.relayed),
                 static_cast<unsigned long long>(link.down.relayed));
    std::fflush(stderr);
    for (Endpoint* end : {&link.clientEnd, &link.serverEnd}) {
      if (end->inEpoll) {
        int fd = end->isServer ? link.server.Get() : link.client.Get();
        ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
        end->inEpoll = false;
      }
    }
    link.client.Close();
    link.server.Close();
    link.broken = true;
  }

  Settings settings_;
  double burst_ = 0;
  std::size_t maxQueued_ = 0;
  std::vector<char> buffer_;
  Fd listener_, epoll_, timer_;
  std::list<std::unique_ptr<Link>> links_;
};

std::optional<double> Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(value >= 0) || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<Settings> ParseArguments(int argc, char** argv) {
  std::vector<std::string> positional;
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--rate" && i + 1 < argc) {
      auto mbit = Number(argv[++i]);
      if (!mbit || *mbit <= 0) return std::nullopt;
      settings.bytesPerNano = *mbit * 1e6 / 8 / static_cast<double>(kNanosPerSecond);
    } else if (argument == "--exit-with-parent") {
      settings.exitWithParent = true;
    } else if (argument.starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 3) return std::nullopt;
  auto listenPort = Number(positional[0].c_str());
  auto targetPort = Number(positional[1].c_str());
  auto delayMs = Number(positional[2].c_str());
  if (!listenPort || !targetPort || !delayMs || *listenPort > 65535 || *targetPort < 1 ||
      *targetPort > 65535 || *listenPort != std::floor(*listenPort) ||
      *targetPort != std::floor(*targetPort))
    return std::nullopt;
  settings.listenPort = static_cast<int>(*listenPort);
  settings.targetPort = static_cast<int>(*targetPort);
  settings.delay = static_cast<Nanos>(std::llround(*delayMs * 1e6));
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  auto settings = ParseArguments(argc, argv);
  if (!settings) {
    std::fprintf(stderr,
                 "usage: wan_relay LISTEN_PORT TARGET_PORT DELAY_MS [--rate MBIT] "
                 "[--exit-with-parent]\n"
                 "  holds each direction DELAY_MS (half the round trip); LISTEN_PORT 0 picks a "
                 "free port, printed on standard output\n");
    return 2;
  }
  pid_t parent = ::getppid();
  if (settings->exitWithParent) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_TIMERSLACK, 1UL);  // wake on the due time, not up to 50 us later
  Relay relay(*settings);
  int port = relay.Listen();
  std::printf("%d\n", port);
  std::fflush(stdout);
  relay.Run(parent);
}
