// The host key algorithms that a known_hosts file makes the client offer first, for keys of
// every type written at test time by ssh-keygen. The verdicts on host keys, checked against
// OpenSSH's client and sshd, are in known_hosts_sandbox_test.cpp.
#include "platform/ssh/known_hosts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/ssh/known_hosts_keys.h"

namespace platform::ssh {
namespace {

using KnownHostsTest = KnownHostsKeys;

TEST_F(KnownHostsTest, PreferredHostKeyAlgorithms) {
  using Names = std::vector<std::string>;
  const Names kRsa = {"rsa-sha2-512", "rsa-sha2-256"};
  struct OrderCase {
    const char* name;
    std::string lines;
    const char* host;
    int port;
    Names want;
  } cases[] = {
      {"nothing listed", "other {ED}\n", "localhost", 22, {}},
      {"Ed25519", "localhost {ED}\n", "localhost", 22, {"ssh-ed25519"}},
      {"P-256", "localhost {EC}\n", "localhost", 22, {"ecdsa-sha2-nistp256"}},
      {"P-384", "localhost {EC384}\n", "localhost", 22, {"ecdsa-sha2-nistp384"}},
      {"P-521", "localhost {EC521}\n", "localhost", 22, {"ecdsa-sha2-nistp521"}},
      {"RSA", "localhost {RSA}\n", "localhost", 22, kRsa},
      {"rsa-sha2-256 line", "localhost rsa-sha2-256 {SRSA-BLOB}\n", "localhost", 22, kRsa},
      {"rsa-sha2-512 line", "localhost rsa-sha2-512 {SRSA-BLOB}\n", "localhost", 22, kRsa},
      {"every type, in order of preference, once",
       "localhost {RSA}\nlocal* {EC521}\n{H:localhost} {EC}\nlocalhost {SRSA}\n"
       "localhost {EC384}\nlocalhost {ED}\nlocalhost {ED2}\n",
       "localhost",
       22,
       {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
        "rsa-sha2-512", "rsa-sha2-256"}},
      {"bracketed port",
       "[localhost]:2222 {EC}\nlocalhost {RSA}\n",
       "localhost",
       2222,
       {"ecdsa-sha2-nistp256"}},
      {"bare name, other port", "localhost {EC}\n", "localhost", 2222, {}},
      {"upper-case dialled name", "localhost {EC}\n", "LOCALHOST", 22, {"ecdsa-sha2-nistp256"}},
      {"negated name", "*,!localhost {EC}\n", "localhost", 22, {}},
      {"address only", "127.0.0.1 {EC}\n", "localhost", 22, {}},
      {"revoked and cert-authority lines",
       "@revoked localhost {ED}\n@cert-authority localhost {RSA}\nlocalhost {EC}\n",
       "localhost",
       22,
       {"ecdsa-sha2-nistp256"}},
      {"a type we do not offer",
       "localhost ssh-dss AAAAB3NzaC1kc3MAAAA=\nlocalhost {EC}\n",
       "localhost",
       22,
       {"ecdsa-sha2-nistp256"}},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(PreferredHostKeyAlgorithms(Expand(c.lines), c.host, c.port), c.want) << c.name;
  }
}

}  // namespace
}  // namespace platform::ssh
