// The watch over an established link, against the sandbox's sshd through a relay of our own that
// can stop forwarding in both directions while it keeps both connections open (as a link that
// goes silent does). A silent but alive server answers the keepalives and is waited for; a silent
// link ends the command or the download with the watch's error, and every later wait on that
// connection fails the same at once. The intervals here are a fraction of a second.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "download/download.h"
#include "ssh/connection.h"
#include "ssh/session.h"
#include "ssh/sftp_client.h"
#include "tests/support/files.h"
#include "tests/support/sshd_sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"

namespace simply_ssh {
namespace {

namespace sandbox = test_support::sandbox;
const bool kSandbox = sandbox::Register();

using platform::Result;
using platform::Status;
using test_support::CaptureStdout;
using test_support::TempDir;
using test_support::WriteFile;

// Relays one connection from a loopback port to the sandbox's sshd. Once stalled (by Stall, or
// by itself after `stallAfter` bytes from the server) it forwards nothing more either way and
// reads nothing, but keeps both connections open, for 10 seconds at most (so that a client
// without time limits ends too, with another error).
class StallingRelay {
 public:
  StallingRelay(int targetPort, std::uint64_t stallAfter) : stallAfter_(stallAfter) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, targetPort] { Run(targetPort); });
  }
  StallingRelay(const StallingRelay&) = delete;
  StallingRelay& operator=(const StallingRelay&) = delete;
  ~StallingRelay() {
    done_ = true;
    thread_.join();
    ::close(listener_);
  }

  int Port() const { return port_; }
  void Stall() { stalled_ = true; }
  bool Stalled() const { return stalled_; }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  // Every wait is bounded, and the loop ends when the relay is destroyed.
  void Run(int targetPort) {
    pollfd accepting{listener_, POLLIN, 0};
    while (!done_ && ::poll(&accepting, 1, 100) == 0) {
    }
    if (done_) return;
    int client = ::accept(listener_, nullptr, nullptr);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Loopback(targetPort);
    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      if (client >= 0) ::close(client);
      ::close(server);
      return;
    }
    char buffer[16384];
    std::uint64_t fromServer = 0;
    int stalledFor = 0;  // in steps of 20 ms
    while (!done_) {
      if (stalled_) {
        if (++stalledFor == 500) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(ends, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        std::size_t room = sizeof buffer;
        if (i == 1 && stallAfter_ > 0)
          room = std::min<std::uint64_t>(room, stallAfter_ - fromServer);
        ssize_t got = ::read(ends[i].fd, buffer, room);
        if (got <= 0) {
          done_ = true;
          break;
        }
        int to = i == 0 ? server : client;
        for (ssize_t sent = 0; sent < got;) {
          ssize_t wrote = ::write(to, buffer + sent, static_cast<std::size_t>(got - sent));
          if (wrote <= 0) break;
          sent += wrote;
        }
        if (i == 1) {
          fromServer += static_cast<std::uint64_t>(got);
          if (stallAfter_ > 0 && fromServer >= stallAfter_) stalled_ = true;
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  std::uint64_t stallAfter_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stalled_ = false;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

class LinkWatchTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(sandbox::Current().Port().empty()) << "no sandbox"; }

  // A connection through `relay` whose keepalives go out after 200 ms of silence, three at most.
  Connection DialThrough(const StallingRelay& relay) {
    const sandbox::Values& values = sandbox::Current();
    address_ = "127.0.0.1:" + std::to_string(relay.Port());
    WriteFile(scratch_.Path() + "/known_hosts",
              "[127.0.0.1]:" + std::to_string(relay.Port()) + " " + values.HostKey() + "\n");
    Result<ClientSettings> settings = platform::Fail("not read");
    CaptureStdout([&] { settings = sshConfig(values.User(), values.Key()); });
    EXPECT_TRUE(settings) << settings.error().Text();
    settings->knownHostsPath = scratch_.Path() + "/known_hosts";
    settings->limits.aliveInterval = std::chrono::milliseconds(200);
    settings->limits.aliveCountMax = 3;
    Result<Connection> connection = Dial(address_, *settings);
    EXPECT_TRUE(connection) << connection.error().Text();
    return std::move(*connection);
  }
  std::string TimedOut() const {
    return "ssh: " + address_ + ": timed out: 3 keepalives unanswered, nothing heard for 0.8 s";
  }

  TempDir scratch_{"sitepull-link-watch"};
  std::string address_;
};

TEST_F(LinkWatchTest, SilentServerIsWaitedFor) {
  StallingRelay relay(std::stoi(sandbox::Current().Port()), 0);
  Connection connection = DialThrough(relay);
  // Two seconds without a byte: the keepalives are answered, so the command is waited for.
  Result<Session> session = OpenSession(connection);
  ASSERT_TRUE(session) << session.error().Text();
  std::string output;
  Status run = session->Run("sleep 2; echo done", {}, &output);
  EXPECT_TRUE(run) << run.error().Text();
  EXPECT_EQ(output, "done\n");
}

TEST_F(LinkWatchTest, SilentLinkEndsTheCommand) {
  StallingRelay relay(std::stoi(sandbox::Current().Port()), 0);
  Connection connection = DialThrough(relay);
  Result<Session> session = OpenSession(connection);
  ASSERT_TRUE(session) << session.error().Text();
  // The link goes silent once the command has started.
  std::string output;
  Status run = session->Run("echo started; sleep 30", {}, [&](std::span<const char> data) {
    output.append(data.data(), data.size());
    relay.Stall();
  });
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), TimedOut());
  EXPECT_EQ(output, "started\n");
  // The link is known dead: the next session fails at once, with the same text.
  const auto before = std::chrono::steady_clock::now();
  Result<Session> next = OpenSession(connection);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().Text(), TimedOut());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
}

TEST_F(LinkWatchTest, SilentLinkEndsTheDownload) {
  const std::string remote = sandbox::Current().Get("SANDBOX_SERVER_HOME") + "/watched.bin";
  {
    std::string block(1 << 20, 'w');
    std::string content;
    for (int i = 0; i < 32; ++i) content += block;
    WriteFile(remote, content);
  }
  // The relay stalls 4 MiB into the file, in the middle of its data.
  StallingRelay relay(std::stoi(sandbox::Current().Port()), 4 << 20);
  Connection connection = DialThrough(relay);
  auto client = OpenSftpClient(connection);
  ASSERT_TRUE(client) << client.error().Text();
  const std::string local = scratch_.Path() + "/watched.bin";
  Status downloaded = platform::Fail("not run");
  CaptureStdout([&] { downloaded = DownloadFile(**client, "watched.bin", local); });
  ::unlink(remote.c_str());
  EXPECT_TRUE(relay.Stalled());
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().Text(), TimedOut());
  EXPECT_FALSE(test_support::Exists(local)) << "nothing partial under the final name";
}

}  // namespace
}  // namespace simply_ssh
