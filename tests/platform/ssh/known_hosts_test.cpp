// The host key algorithms that a known_hosts file makes the client offer first, for keys of
// every type written at test time by ssh-keygen. The verdicts on host keys, checked against
// OpenSSH's client and sshd, are in known_hosts_sandbox_test.cpp.
#include "platform/ssh/known_hosts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "tests/platform/ssh/known_hosts_keys.h"

namespace platform::ssh {
namespace {

using KnownHostsTest = KnownHostsKeys;

// Each case compares the whole list, so a wrong order, a repeated name or an extra one fails it
// just as a missing one does. Only names and types in the text matter here; no server is involved.
TEST_F(KnownHostsTest, PreferredHostKeyAlgorithms) {
  using Names = std::vector<std::string>;
  // An RSA key is expected to give both names, SHA-512 first, whether its line is typed ssh-rsa or
  // with one of the two signature names.
  const Names kRsa = {"rsa-sha2-512", "rsa-sha2-256"};
  struct OrderCase {
    const char* name;
    std::string lines;
    const char* host;
    int port;
    // Empty when no line counts for this host and port. A bare "localhost" line gives nothing for
    // port 2222, and a bracketed line for that port keeps the bare line's RSA names out.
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
    // Tokens are replaced together with their braces, so {ED} cannot match inside {ED2}.
    EXPECT_EQ(PreferredHostKeyAlgorithms(Expand(c.lines), c.host, c.port), c.want) << c.name;
  }
}

// The wire blob of a "TYPE BASE64" token.
std::vector<unsigned char> BlobOf(const std::string& token) {
  // For a token without a space, find gives npos, and npos + 1 wraps to 0, so the whole text is
  // taken.
  const std::string text = token.substr(token.find(' ') + 1);
  // Four base64 characters decode to three bytes. This is the full size, with padding still
  // counted.
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts each '=' as a zero byte, which would change the fingerprint if left in.
  // A P-256 blob of 104 bytes is 140 characters ending in one '=': 105 bytes are decoded and one
  // is dropped here.
  for (std::size_t k = text.size(); k > 0 && text[k - 1] == '='; --k) out.pop_back();
  return out;
}

// The fingerprint is the one ssh-keygen -lf prints for the same public key, for every key type.
TEST_F(KnownHostsTest, Sha256FingerprintAsSshKeygen) {
  // The fixture names each key file after its token without the braces, so one name finds both the
  // .pub file and the token.
  for (const char* name : {"ED", "RSA", "EC", "EC384", "EC521"}) {
    std::string printed;
    ASSERT_EQ(RunShell("ssh-keygen -lf " + (*dir_ / name).string() + ".pub", &printed), 0);
    // "256 SHA256:... comment (ED25519)"
    const std::size_t start = printed.find(' ') + 1;
    // The second field, prefix included: with "256 SHA256:abc comment (ED25519)" start is 4 and
    // the next space ends the field, leaving "SHA256:abc".
    const std::string want = printed.substr(start, printed.find(' ', start) - start);
    EXPECT_EQ(Sha256Fingerprint(BlobOf((*tokens_)["{" + std::string(name) + "}"])), want) << name;
  }
}

// The keys are new in each run, so the expected sentences are put together from fingerprints
// computed here. Those rely on Sha256Fingerprint, which the test above checks against ssh-keygen.
TEST_F(KnownHostsTest, ExplainRefusal) {
  const std::string ed = Sha256Fingerprint(BlobOf((*tokens_)["{ED}"]));
  const std::string ed2 = Sha256Fingerprint(BlobOf((*tokens_)["{ED2}"]));
  const std::string ec = Sha256Fingerprint(BlobOf((*tokens_)["{EC}"]));
  // Taken from {SRSA}, not {RSA}, because that is the RSA key listed in the changed-key case.
  const std::string rsa = Sha256Fingerprint(BlobOf((*tokens_)["{SRSA}"]));
  const std::string compare =
      "Compare that fingerprint with the server's own (ssh-keygen -lf on its host key); only when "
      "they are equal, add the key with:";
  struct Case {
    const char* name;
    std::string lines;
    // Used only as text in the messages and the command; the content is passed separately, so the
    // test creates no file there.
    std::string path;
    // The message shows the name in lower case, in brackets with the port unless that is 22, while
    // the ssh-keyscan command keeps it as given: Example.org stays so there.
    const char* host;
    int port;
    // One string for each line of the explanation, compared exactly. Line numbers start at 1 and
    // count comments, blank lines and lines for other hosts, so the changed-key case expects 2, 5
    // and 6.
    std::vector<std::string> want;
  } cases[] = {
      {"not listed, another port",
       "# a comment\nother {ED}\n",
       "/home/me/.ssh/known_hosts",
       "127.0.0.1",
       2222,
       {"The host key of [127.0.0.1]:2222 is not in /home/me/.ssh/known_hosts.",
        "The server shows ED25519 key " + ed + ".", compare,
        "  ssh-keyscan -p 2222 127.0.0.1 >> /home/me/.ssh/known_hosts"}},
      {"not listed, port 22, an empty file",
       "",
       "/k",
       "Example.org",
       22,
       {"The host key of example.org is not in /k.", "The server shows ED25519 key " + ed + ".",
        compare, "  ssh-keyscan -p 22 Example.org >> /k"}},
      // The command can be pasted as it is: odd names are quoted for the shell; and nothing in
      // the lines can drive the terminal.
      {"names quoted and escaped",
       "",
       "/my files/it's\x1b[2J",
       "",
       22,
       {"The host key of  is not in /my files/it's\\x1b[2J.",
        "The server shows ED25519 key " + ed + ".", compare,
        "  ssh-keyscan -p 22 '' >> '/my files/it'\"'\"'s\\x1b[2J'"}},
      {"changed: every line listing the host, with its number",
       "# keys\nlocalhost {ED2}\n\nother {ED}\nlocal* {EC}\n{H:localhost} {SRSA}\n",
       "/k",
       "localhost",
       22,
       {"The host key of localhost has changed: it is not the key that /k lists.",
        "The server shows ED25519 key " + ed + ".", "/k:2 holds ED25519 key " + ed2 + ".",
        "/k:5 holds ECDSA key " + ec + ".", "/k:6 holds RSA key " + rsa + "."}},
      {"changed, another port: the bracketed lines",
       "[localhost]:2222 {ED2}\nlocalhost {EC}\n",
       "/k",
       "localhost",
       2222,
       {"The host key of [localhost]:2222 has changed: it is not the key that /k lists.",
        "The server shows ED25519 key " + ed + ".", "/k:1 holds ED25519 key " + ed2 + "."}},
      {"revoked",
       "localhost {ED}\n@revoked * {ED}\n",
       "/k",
       "localhost",
       22,
       {"The host key of localhost is revoked at /k:2.",
        "The server shows ED25519 key " + ed + "."}},
  };
  // In every case the server shows {ED}; what differs is the content, path, host and port.
  const std::vector<unsigned char> server = BlobOf((*tokens_)["{ED}"]);
  for (const Case& c : cases) {
    const std::string content = Expand(c.lines);
    // Each case is one that the check refuses.
    EXPECT_FALSE(CheckKnownHosts(content, c.host, c.port, "ssh-ed25519", server)) << c.name;
    // Takes the same content, host, port, type and blob as the check above, so the explanation is
    // tested on the very input that was refused.
    EXPECT_EQ(ExplainRefusal(content, c.path, c.host, c.port, "ssh-ed25519", server), c.want)
        << c.name;
  }
  // A key type of another kind is named in capitals, escaped like the rest.
  const std::vector<std::string> odd = ExplainRefusal("", "/k", "h", 22, "odd\x1b-Type", server);
  // An assertion that ends the test, since odd[1] below must exist. The four lines are those of an
  // unlisted host: the heading, the key shown, the advice and the command.
  ASSERT_EQ(odd.size(), 4u);
  // The name comes from the type argument, not from the blob, which still holds an Ed25519 key.
  // The letters are raised but the escape keeps its lower-case x1b.
  EXPECT_EQ(odd[1], "The server shows ODD\\x1b-TYPE key " + ed + ".");
}

}  // namespace
}  // namespace platform::ssh
