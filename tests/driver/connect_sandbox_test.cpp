// The connection of a selected host on the driver's terms, against the sandbox's sshd: every
// failure ends the process with one log line, after the lines that explain a refused host key or
// a passphrase-protected key that cannot be used (their texts come from the SSH client).
#include "driver/connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/no_terminal.h"
#include "tests/support/shell.h"
#include "tests/support/ssh_agent.h"
#include "tests/support/sshd_sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace driver {
namespace {

namespace sandbox = test_support::sandbox;
const bool kSandbox = sandbox::Register();

using sandbox::Current;
using test_support::Agent;
using test_support::CaptureStdout;
using test_support::LogLinePattern;
using test_support::ProtectedKey;
using test_support::Quote;
using test_support::RegexLiteral;
using test_support::Shell;
using test_support::TempDir;

// Every failure ends the process with one log line. A key that cannot be used is refused before
// any traffic: the listener below never sees a connection.
TEST(ConnectDeathTest, Fatal) {
  TempDir scratch("sitepull-connection");
  const std::string protectedKey = scratch.Path() + "/protected";
  Shell("ssh-keygen -q -t ed25519 -N secret -f " + Quote(protectedKey));
  const std::string strangerKey = scratch.Path() + "/stranger";
  Shell("ssh-keygen -q -t ed25519 -N '' -f " + Quote(strangerKey));
  const std::string emptyHome = scratch.Path() + "/empty-home";
  Shell("mkdir -p " + Quote(emptyHome + "/.ssh") + " && : >" +
        Quote(emptyHome + "/.ssh/known_hosts"));
  const std::string home = Current().Get("SANDBOX_HOME");
  const std::string port = Current().Port();
  const std::string key = Current().Key();

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string listenerPort = std::to_string(ntohs(address.sin_port));

  // The lines that explain a refusal stand before the fatal line (their texts are tested with
  // ExplainRefusal, and those of a protected key below).
  const std::string explained = "([^\n]*\n)+";
  struct Case {
    const char* name;
    std::string home, key, hostName, port;
    std::string want;
    std::string before = "";  // a pattern for the lines before the fatal line
  } cases[] = {
      {"empty key path", home, "", "127.0.0.1", listenerPort,
       "Failed to buffer: open : no such file or directory"},
      {"passphrase-protected key", home, protectedKey, "127.0.0.1", listenerPort,
       "Failed to key: ssh: this private key is passphrase protected", explained},
      {"no port", home, key, "127.0.0.1", "",
       "Failed to dial: dial tcp 127.0.0.1:0: connect: connection refused"},
      {"bare IPv6 address", home, key, "::1", port,
       "Failed to dial: dial tcp: address ::1:" + port + ": too many colons in address"},
      {"key refused", home, strangerKey, "127.0.0.1", port,
       "Failed to dial: ssh: handshake failed: ssh: unable to authenticate, attempted methods "
       "[none publickey], no supported methods remain"},
      {"host unknown", emptyHome, key, "127.0.0.1", port,
       "Failed to dial: ssh: handshake failed: knownhosts: key is unknown", explained},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          // No terminal and no agent: the protected key cannot be used.
          test_support::LeaveTerminal();
          ::unsetenv("SSH_AUTH_SOCK");
          ::setenv("HOME", c.home.c_str(), 1);
          ConnectOrExit(c.key, c.hostName, c.port, Current().User());
        },
        testing::ExitedWithCode(1), "^" + c.before + LogLinePattern(c.want).substr(1))
        << c.name;
  }
  pollfd pending{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 0) << "a refused key made a connection";
  ::close(listener);
}

// Without a terminal, a protected key that no agent signs for ends the process with the fatal
// line of old and, before it, the lines that say why and what to do.
TEST(ConnectDeathTest, ProtectedKeyWithoutTerminal) {
  test_support::LeaveTerminal();
  ::unsetenv("SSH_AUTH_SOCK");
  TempDir scratch("sitepull-agent");
  Agent agent(scratch.Path());
  const std::string key = ProtectedKey(scratch.Path(), "key", "-t ed25519", true);
  const std::string pem = ProtectedKey(scratch.Path(), "pem", "-t ecdsa -m PEM", true);
  Shell("rm " + Quote(pem + ".pub"));
  agent.Add(ProtectedKey(scratch.Path(), "other", "-t ed25519", true) + ".plain");
  auto lines = [](const std::string& path, const std::string& why) {
    return "The key " + path +
           " is protected by a passphrase, and there is no terminal to ask it on.\n" + why +
           "\nLoad the key into ssh-agent (ssh-add " + path +
           ") and run sitepull with SSH_AUTH_SOCK set, or run it from a terminal.\n";
  };
  struct Case {
    const char* name;
    std::string key;
    std::string agentSocket;  // SSH_AUTH_SOCK, unset when empty
    std::string before;
  } cases[] = {
      {"no agent", key, "", lines(key, "No agent is reachable: SSH_AUTH_SOCK is not set.")},
      {"an agent without the key", key, agent.Socket(),
       lines(key, "The agent at SSH_AUTH_SOCK does not hold this key.")},
      {"no agent where SSH_AUTH_SOCK points", key, scratch.Path() + "/none",
       lines(key, "The agent is not reachable: agent: connect " + scratch.Path() +
                      "/none: no such file or directory.")},
      {"no public key to look for", pem, agent.Socket(),
       lines(pem,
             "The agent cannot be asked for this key: neither the key file nor the .pub file "
             "beside it holds its public key.")},
  };
  const std::string fatal = "Failed to key: ssh: this private key is passphrase protected";
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (!c.agentSocket.empty()) ::setenv("SSH_AUTH_SOCK", c.agentSocket.c_str(), 1);
          CaptureStdout(
              [&] { ConnectOrExit(c.key, "127.0.0.1", Current().Port(), Current().User()); });
        },
        testing::ExitedWithCode(1),
        "^" + RegexLiteral(c.before) + test_support::LogLinePattern(fatal).substr(1))
        << c.name;
  }
}

}  // namespace
}  // namespace driver
