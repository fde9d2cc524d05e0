// Passphrase-protected keys against the sandbox's sshd and a real ssh-agent: a key of every type
// signs in through the agent that holds it, the agent is never used for any other key it holds,
// and without a terminal or a fitting agent the key is refused (the lines that say how to use it
// before the fatal line are tested with the driver's connect). The terminal prompt is shown end to
// end in tmux (tests/e2e/passphrase_keys_test.sh).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ssh/connection.h"
#include "ssh/session.h"
#include "tests/support/files.h"
#include "tests/support/no_terminal.h"
#include "tests/support/shell.h"
#include "tests/support/ssh_agent.h"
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
using test_support::Agent;
using test_support::CaptureStdout;
using test_support::ProtectedKey;
using test_support::Quote;
using test_support::Shell;
using test_support::TempDir;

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

}  // namespace
}  // namespace simply_ssh
