// Passphrase-protected keys against the sandbox's sshd and a real ssh-agent: a key of every type
// signs in through the agent that holds it, the agent is never used for any other key it holds,
// and without a terminal or a fitting agent the key is refused, with the lines that say how to
// use it before the fatal line. The terminal prompt is shown end to end in tmux
// (tests/e2e/passphrase_keys_test.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "driver/connect.h"
#include "ssh/connection.h"
#include "ssh/session.h"
#include "tests/support/files.h"
#include "tests/support/no_terminal.h"
#include "tests/support/shell.h"
#include "tests/support/sshd_sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace simply_ssh {
namespace {

namespace sandbox = test_support::sandbox;
const bool kSandbox = sandbox::Register();

using platform::Result;
using platform::Status;
using sandbox::Current;
using test_support::CaptureStdout;
using test_support::Quote;
using test_support::RegexLiteral;
using test_support::Shell;
using test_support::TempDir;

// A real ssh-agent on a socket in `dir`, killed when this goes.
class Agent {
 public:
  explicit Agent(const std::string& dir) : socket_(dir + "/agent.sock") {
    const std::string pid = Shell("ssh-agent -a " + Quote(socket_) +
                                  " | sed -n 's/^SSH_AGENT_PID=\\([0-9]*\\);.*/\\1/p'");
    pid_ = std::atoi(pid.c_str());
    EXPECT_GT(pid_, 0) << "ssh-agent did not start";
  }
  ~Agent() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& Socket() const { return socket_; }
  // Adds the unencrypted key file `path` (a copy of a protected key, so the agent holds it).
  void Add(const std::string& path) const {
    int code = 0;
    Shell("SSH_AUTH_SOCK=" + Quote(socket_) + " ssh-add -q " + Quote(path) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << "ssh-add " << path;
  }

 private:
  std::string socket_;
  int pid_ = 0;
};

// A protected key NAME in `dir`, made by `keygen` options, with an unencrypted copy NAME.plain
// for the agent; authorized on the server when `authorized`.
std::string ProtectedKey(const std::string& dir, const std::string& name, const std::string& keygen,
                         bool authorized) {
  const std::string path = dir + "/" + name;
  int code = 0;
  Shell("ssh-keygen -q " + keygen + " -N 'pass phrase' -f " + Quote(path) + " && cp " +
            Quote(path) + " " + Quote(path + ".plain") + " && ssh-keygen -q -p -P 'pass phrase' " +
            "-N '' -f " + Quote(path + ".plain") + " >/dev/null",
        &code);
  EXPECT_EQ(code, 0) << name;
  if (authorized) {
    Shell("cat " + Quote(path + ".pub") + " >> " + Quote(Current().Get("SANDBOX_AUTHORIZED_KEYS")));
  }
  return path;
}

// Dials the sandbox with the key of `path`: "ok" and the output of a command, or the error.
std::string SignIn(const std::string& path) {
  Result<ClientSettings> settings = platform::Fail("not read");
  CaptureStdout([&] { settings = sshConfig(Current().User(), path); });
  if (!settings) return settings.error().Text();
  settings->knownHostsPath = Current().Get("SANDBOX_KNOWN_HOSTS");
  Result<Connection> connection = Dial("127.0.0.1:" + Current().Port(), *settings);
  if (!connection) return connection.error().Text();
  Result<Session> session = OpenSession(*connection);
  if (!session) return session.error().Text();
  std::string output;
  Status run = session->Run("echo in", {}, &output);
  return run ? "ok " + output : run.error().Text();
}

const char kNotAccepted[] =
    "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none publickey], no "
    "supported methods remain";

class PassphraseKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::LeaveTerminal();
    ::unsetenv("SSH_AUTH_SOCK");
  }
  void TearDown() override { ::unsetenv("SSH_AUTH_SOCK"); }
};

// A protected key of each type signs in through the agent that holds it, whose socket is the only
// thing the program is told; the key's public half comes from the file (OpenSSH format) or from
// the .pub file beside it (PEM).
TEST_F(PassphraseKeys, ThroughTheAgent) {
  TempDir scratch("sitepull-agent");
  Agent agent(scratch.Path());
  struct Case {
    const char* name;
    const char* keygen;
  } cases[] = {
      {"ed25519", "-t ed25519"},
      {"ecdsa", "-t ecdsa -b 384"},
      {"rsa", "-t rsa -b 2048"},
      {"rsa-pem", "-t rsa -b 2048 -m PEM"},
  };
  ::setenv("SSH_AUTH_SOCK", agent.Socket().c_str(), 1);
  for (const Case& c : cases) {
    const std::string key = ProtectedKey(scratch.Path(), c.name, c.keygen, true);
    agent.Add(key + ".plain");
    const int descriptors = test_support::OpenDescriptors();
    EXPECT_EQ(SignIn(key), "ok in\n") << c.name;
    // The agent's socket and the one libssh spoke on are closed with the connection.
    EXPECT_EQ(test_support::OpenDescriptors(), descriptors) << c.name;
  }
}

// The agent signs for PATH_SSH's key only: holding another key the server accepts changes
// nothing, whether it holds PATH_SSH's key too (which the server refuses here) or not.
TEST_F(PassphraseKeys, NeverAnotherAgentKey) {
  TempDir scratch("sitepull-agent");
  Agent agent(scratch.Path());
  const std::string accepted = ProtectedKey(scratch.Path(), "accepted", "-t ed25519", true);
  const std::string refused = ProtectedKey(scratch.Path(), "refused", "-t ed25519", false);
  agent.Add(accepted + ".plain");
  ::setenv("SSH_AUTH_SOCK", agent.Socket().c_str(), 1);
  // Without the key in the agent, and without a terminal, it cannot be used at all.
  EXPECT_EQ(SignIn(refused), "Failed to key: ssh: this private key is passphrase protected");
  agent.Add(refused + ".plain");
  EXPECT_EQ(SignIn(refused), kNotAccepted);
  EXPECT_EQ(SignIn(accepted), "ok in\n");
}

// Without a terminal, a protected key that no agent signs for ends the process with the fatal
// line of old and, before it, the lines that say why and what to do.
TEST_F(PassphraseKeys, NoTerminalDeathTest) {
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
          CaptureStdout([&] {
            driver::ConnectOrExit(c.key, "127.0.0.1", Current().Port(), Current().User());
          });
        },
        testing::ExitedWithCode(1),
        "^" + RegexLiteral(c.before) + test_support::LogLinePattern(fatal).substr(1))
        << c.name;
  }
}

}  // namespace
}  // namespace simply_ssh
