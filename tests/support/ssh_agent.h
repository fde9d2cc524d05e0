// Test support: a real ssh-agent for the tests of passphrase-protected keys, and such keys made
// with ssh-keygen (authorized on the sandbox's sshd where asked). Needs the sandbox of
// tests/support/sshd_sandbox.h for an authorized key.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "tests/support/shell.h"
#include "tests/support/sshd_sandbox.h"

namespace test_support {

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
inline std::string ProtectedKey(const std::string& dir, const std::string& name,
                                const std::string& keygen, bool authorized) {
  const std::string path = dir + "/" + name;
  int code = 0;
  Shell("ssh-keygen -q " + keygen + " -N 'pass phrase' -f " + Quote(path) + " && cp " +
            Quote(path) + " " + Quote(path + ".plain") + " && ssh-keygen -q -p -P 'pass phrase' " +
            "-N '' -f " + Quote(path + ".plain") + " >/dev/null",
        &code);
  EXPECT_EQ(code, 0) << name;
  if (authorized) {
    Shell("cat " + Quote(path + ".pub") + " >> " +
          Quote(sandbox::Current().Get("SANDBOX_AUTHORIZED_KEYS")));
  }
  return path;
}

}  // namespace test_support
