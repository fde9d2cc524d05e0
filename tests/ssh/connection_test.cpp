// The connection's rules that need no server: addresses split into host and port, the key file
// read before any dial, and peers on loopback that are not SSH servers or stop half way. The
// cases against the sandbox's sshd are in connection_sandbox_test.cpp.
#include "ssh/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ssh/tcp_dial.h"
#include "tests/support/files.h"
#include "tests/support/no_terminal.h"
#include "tests/support/shell.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"

namespace simply_ssh {
namespace {

using platform::Fail;
using platform::Result;

using test_support::OpenDescriptors;
using test_support::Quote;
using test_support::Shell;
using test_support::TempDir;
using test_support::WriteFile;

// Silences the key path lines that PublicKeyFile prints.
std::string Quietly(const std::function<void()>& work) { return test_support::CaptureStdout(work); }

// Settings for any account with `keyPath`, checking against the known_hosts file `knownHosts`.
ClientSettings SettingsFor(const std::string& keyPath, const std::string& knownHostsPath) {
  Result<PublicKeyMethod> method = PublicKeyFile(keyPath);
  EXPECT_TRUE(method) << keyPath << ": " << method.error().Text();
  return ClientSettings{"nobody", std::move(*method), knownHostsPath, {}};
}

TEST(SplitHostPort, Splits) {
  struct Case {
    const char* address;
    const char* host;
    const char* port;
  } cases[] = {
      {"127.0.0.1:22", "127.0.0.1", "22"},
      {":2222", "", "2222"},
      {"host:", "host", ""},
      {"[::1]:2222", "::1", "2222"},
      {"[::1]:", "::1", ""},
      {":", "", ""},
      {"example.org:ssh", "example.org", "ssh"},
  };
  for (const Case& c : cases) {
    Result<HostPort> got = SplitHostPort(c.address);
    ASSERT_TRUE(got) << c.address << ": " << got.error().Text();
    EXPECT_EQ(got->host, c.host) << c.address;
    EXPECT_EQ(got->port, c.port) << c.address;
  }
}

TEST(SplitHostPort, Errors) {
  struct Case {
    const char* address;
    const char* want;
  } cases[] = {
      {"::1:22", "address ::1:22: too many colons in address"},
      {"127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"", "address : missing port in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1:22", "address [::1:22: missing ']' in address"},
      {"[::1]x:22", "address [::1]x:22: missing port in address"},
      {"[::1]:22:23", "address [::1]:22:23: too many colons in address"},
      {"a]b:22", "address a]b:22: unexpected ']' in address"},
      {"a[b:22", "address a[b:22: unexpected '[' in address"},
  };
  for (const Case& c : cases) {
    Result<HostPort> got = SplitHostPort(c.address);
    ASSERT_FALSE(got) << c.address;
    EXPECT_EQ(got.error().Text(), c.want) << c.address;
  }
}

TEST(PublicKeyFile, Errors) {
  // A passphrase-protected key would be asked for on a terminal, or taken from an agent.
  test_support::LeaveTerminal();
  ::unsetenv("SSH_AUTH_SOCK");
  TempDir scratch("sitepull-connection");
  const std::string protectedKey = scratch.Path() + "/protected";
  Shell("ssh-keygen -q -t ed25519 -N secret -f " + Quote(protectedKey));
  const std::string protectedPem = scratch.Path() + "/protected.pem";
  Shell("openssl genrsa -traditional -aes128 -passout pass:secret -out " + Quote(protectedPem) +
        " 2048 2>/dev/null");
  const std::string dsa = scratch.Path() + "/dsa";
  Shell("ssh-keygen -q -t dsa -m PEM -N '' -f " + Quote(dsa));
  const std::string text = scratch.Path() + "/text";
  WriteFile(text, "no key in here\n");
  const std::string broken = scratch.Path() + "/broken";
  WriteFile(broken, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
  const std::string certificate = scratch.Path() + "/cert";
  WriteFile(certificate, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"", "Failed to buffer: open : no such file or directory"},
      {scratch.Path() + "/absent",
       "Failed to buffer: open " + scratch.Path() + "/absent: no such file or directory"},
      {scratch.Path(), "Failed to buffer: read " + scratch.Path() + ": is a directory"},
      {protectedKey, "Failed to key: ssh: this private key is passphrase protected"},
      {protectedPem, "Failed to key: ssh: this private key is passphrase protected"},
      {text, "Failed to key: ssh: no key found"},
      {broken, "Failed to key: ssh: cannot parse the private key"},
      // The SSH library here is built without DSA.
      {dsa, "Failed to key: ssh: unsupported key type \"DSA PRIVATE KEY\""},
      {certificate, "Failed to key: ssh: unsupported key type \"CERTIFICATE\""},
  };
  for (const Case& c : cases) {
    Result<PublicKeyMethod> method = Fail("not read");
    std::string printed = Quietly([&] { method = PublicKeyFile(c.path); });
    EXPECT_EQ(printed, c.path + "\n") << c.path;
    ASSERT_FALSE(method) << c.path;
    EXPECT_EQ(method.error().Text(), c.want) << c.path;
  }
}

// A listening socket on a free port of 127.0.0.1, with `backlog`; its port goes to `port`.
int LoopbackListener(int backlog, int* port) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, backlog);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return listener;
}

// A key of our own and a known_hosts file that lists nobody, in a scratch directory.
struct OwnKey {
  TempDir scratch{"sitepull-connection"};
  std::string key = scratch.Path() + "/key";
  std::string knownHosts = scratch.Path() + "/known_hosts";
  OwnKey() {
    int code = 0;
    Shell("ssh-keygen -q -t ed25519 -N '' -f " + Quote(key), &code);
    EXPECT_EQ(code, 0) << "ssh-keygen";
    WriteFile(knownHosts, "");
  }
};

// A TCP peer on loopback that accepts one connection and plays `script` on it.
class FakePeer {
 public:
  explicit FakePeer(std::function<void(int)> script) {
    listener_ = LoopbackListener(1, &port_);
    thread_ = std::thread([this, script] {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 10000) != 1) return;  // bounded: no client, no script
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      script(fd);
      // Close with a FIN, not a reset: take in what the client still sends until it closes too
      // (bounded), so no unread byte makes the kernel answer with a reset.
      ::shutdown(fd, SHUT_WR);
      char sink[4096];
      pollfd reading{fd, POLLIN, 0};
      while (::poll(&reading, 1, 5000) == 1 && ::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    });
  }
  ~FakePeer() {
    thread_.join();
    ::close(listener_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_;
  int port_ = 0;
  std::thread thread_;
};

void Send(int fd, const std::string& bytes) { (void)!::write(fd, bytes.data(), bytes.size()); }

// Reads the client's version line (bounded), so that the client has started its handshake.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  pollfd waiting{fd, POLLIN, 0};
  while (line.size() < 512 && ::poll(&waiting, 1, 10000) == 1 && ::read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

TEST(Dial, MisbehavingPeers) {
  // A key of our own and a known_hosts file that lists nobody: no peer gets as far as showing a
  // host key.
  const OwnKey own;
  const std::string& key = own.key;
  const std::string& knownHosts = own.knownHosts;
  const std::string kHandshake = "ssh: handshake failed: ";
  struct Case {
    const char* name;
    std::function<void(int)> script;
    std::string want;
  } cases[] = {
      {"closes after reading the client's version line", [](int fd) { ReadLine(fd); },
       kHandshake + "Socket error: disconnected"},
      {"closes after its own version line",
       [](int fd) {
         ReadLine(fd);
         Send(fd, "SSH-2.0-Fake\r\n");
       },
       kHandshake + "Socket error: disconnected"},
      {"text instead of a version line",
       [](int fd) {
         ReadLine(fd);
         Send(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
       },
       kHandshake + "Socket error: disconnected"},
      {"a long line of garbage",
       [](int fd) {
         ReadLine(fd);
         Send(fd, std::string(4096, 'x'));
         ReadLine(fd);
       },
       kHandshake + "Receiving banner: too large banner"},
      {"old protocol version",
       [](int fd) {
         ReadLine(fd);
         Send(fd, "SSH-1.5-Old\r\n");
         ReadLine(fd);
       },
       kHandshake + "No version of SSH protocol usable (banner: SSH-1.5-Old)"},
      {"garbage after the version line",
       [](int fd) {
         ReadLine(fd);
         Send(fd, "SSH-2.0-Fake\r\n" + std::string(64, '\xff'));
         ReadLine(fd);
       },
       kHandshake + "read_packet(): Packet len too high(4294967295 ffffffff)"},
      // No time limit: the client waits for a silent server beyond libssh's own 10 seconds, and
      // ends when the server closes.
      {"silent for 11 seconds, then closes",
       [](int fd) {
         ReadLine(fd);
         ::sleep(11);
       },
       kHandshake + "Socket error: disconnected"},
  };
  for (const Case& c : cases) {
    const int fdsBefore = OpenDescriptors();
    {
      FakePeer peer(c.script);
      Result<Connection> connection = Fail("not dialled");
      Quietly([&] { connection = Dial(peer.Address(), SettingsFor(key, knownHosts)); });
      ASSERT_FALSE(connection) << c.name;
      EXPECT_EQ(connection.error().Text(), c.want) << c.name;
    }
    EXPECT_EQ(OpenDescriptors(), fdsBefore) << c.name << ": nothing stays open";
  }
}

// Waits (bounded) until the client closes, reading whatever it sends.
void AwaitClose(int fd) {
  char sink[4096];
  pollfd reading{fd, POLLIN, 0};
  while (::poll(&reading, 1, 5000) == 1 && ::read(fd, sink, sizeof sink) > 0) {
  }
}

TEST(Dial, GivesUpAtTheConnectLimit) {
  const OwnKey own;
  const std::string& key = own.key;
  const std::string& knownHosts = own.knownHosts;
  // Each peer stays silent for 5 seconds at most; the limit here is half a second.
  struct Case {
    const char* name;
    std::function<void(int)> script;
  } cases[] = {
      {"accepts and never speaks", AwaitClose},
      {"sends its version line and nothing more",
       [](int fd) {
         Send(fd, "SSH-2.0-Silent\r\n");
         AwaitClose(fd);
       }},
  };
  for (const Case& c : cases) {
    FakePeer peer(c.script);
    Result<Connection> connection = Fail("not dialled");
    Quietly([&] {
      ClientSettings settings = SettingsFor(key, knownHosts);
      settings.limits.connect = std::chrono::milliseconds(500);
      connection = Dial(peer.Address(), settings);
    });
    ASSERT_FALSE(connection) << c.name;
    EXPECT_EQ(connection.error().Text(),
              "ssh: handshake failed: " + peer.Address() + ": timed out after 0.5 s")
        << c.name;
  }

  // A listener whose queue of one is taken: the kernel answers no further connect.
  int port = 0;
  int listener = LoopbackListener(0, &port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string target = "127.0.0.1:" + std::to_string(port);
  Result<Connection> connection = Fail("not dialled");
  Quietly([&] {
    ClientSettings settings = SettingsFor(key, knownHosts);
    settings.limits.connect = std::chrono::milliseconds(250);
    connection = Dial(target, settings);
  });
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().Text(), "dial tcp " + target + ": connect: timed out after 0.25 s");
  ::close(queued);
  ::close(listener);
}

}  // namespace
}  // namespace simply_ssh
