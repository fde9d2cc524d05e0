// Tests of the known_hosts matcher against OpenSSH. Keys and hashed names are written at test
// time by ssh-keygen; each file a case builds is also handed to OpenSSH's own client, which dials
// a real sshd (run in inetd mode through ProxyCommand, so no port is opened) holding the server
// key, and the client's verdict must agree with ours except where a case notes a deliberate
// difference. The order of host key algorithms, which needs no server, is in known_hosts_test.cpp.
#include "platform/ssh/known_hosts.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/ssh/known_hosts_keys.h"

namespace platform::ssh {
namespace {

std::vector<unsigned char> DecodeBase64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  out.resize(n < 0 ? 0 : n);
  for (size_t k = text.size(); k > 0 && text[k - 1] == '='; --k) out.pop_back();
  return out;
}

// The keys, and a sshd configuration that holds {ED} and one that holds {ED}, {SEC} and {SRSA}.
class KnownHostsTest : public KnownHostsKeys {
 protected:
  static void SetUpTestSuite() {
    KnownHostsKeys::SetUpTestSuite();
    const std::string common =
        "UsePAM no\nStrictModes no\nPidFile none\nAuthorizedKeysFile none\nLogLevel ERROR\n";
    test_support::WriteFile(*dir_ / "sshd_config",
                            "HostKey " + (*dir_ / "ED").string() + "\n" + common);
    test_support::WriteFile(*dir_ / "sshd_config_several",
                            "HostKey " + (*dir_ / "ED").string() + "\nHostKey " +
                                (*dir_ / "SEC").string() + "\nHostKey " +
                                (*dir_ / "SRSA").string() + "\n" + common);
  }

  // Our verdict on the key that the server shows. A server with several keys shows the first
  // type the client offers that it holds: our preferred algorithms, then libssh's defaults, which
  // begin with ssh-ed25519.
  static Status Check(const std::string& lines, const char* host, int port, bool severalKeys) {
    const std::string content = Expand(lines);
    std::string shown = (*tokens_)["{ED}"];
    if (severalKeys) {
      std::vector<std::string> offered = PreferredHostKeyAlgorithms(content, host, port);
      if (!offered.empty() && offered.front().starts_with("ecdsa-sha2-nistp256")) {
        shown = (*tokens_)["{SEC}"];
      } else if (!offered.empty() && offered.front().starts_with("rsa-sha2-")) {
        shown = (*tokens_)["{SRSA}"];
      }
    }
    std::vector<unsigned char> blob = DecodeBase64(shown.substr(shown.find(' ') + 1));
    return CheckKnownHosts(content, host, port, shown.substr(0, shown.find(' ')), blob);
  }

  // Whether OpenSSH's client, given `lines` as its only known_hosts file, accepts the server key
  // of our sshd when it dials `host` on `port`. Authentication is bound to fail afterwards; the
  // two outcomes are told apart by the client's messages.
  static bool OpenSshAccepts(const std::string& lines, const char* host, int port,
                             bool severalKeys) {
    fs::path file = *dir_ / "known_hosts";
    test_support::WriteFile(file, Expand(lines));
    std::string output;
    RunShell(
        "ssh -F none -o BatchMode=yes -o StrictHostKeyChecking=yes -o CheckHostIP=no"
        " -o UpdateHostKeys=no -o IdentityAgent=none"
        " -o GlobalKnownHostsFile=/dev/null -o UserKnownHostsFile=" +
            file.string() +
            " -o IdentitiesOnly=yes -o IdentityFile=none -o ProxyCommand='/usr/sbin/sshd -i -f " +
            (*dir_ / (severalKeys ? "sshd_config_several" : "sshd_config")).string() + "' -p " +
            std::to_string(port) + " '" + host + "' true",
        &output);
    bool refused = output.find("Host key verification failed.") != std::string::npos;
    bool accepted = output.find("Permission denied") != std::string::npos;
    EXPECT_NE(refused, accepted) << "unexpected ssh output: " << output;
    return accepted;
  }
};

// {ED} is the server's key, {ED2} another Ed25519 key, {RSA}, {EC}, {EC384} and {EC521} keys of
// other types; {H:name} a hashed name. A server with `severalKeys` also holds the ECDSA key {SEC}
// and the RSA key {SRSA} ({SRSA-BLOB} and {ED-BLOB} are keys without their type). `openssh` says
// whether OpenSSH's client must agree with the verdict.
struct Case {
  const char* name;
  std::string lines;
  const char* host;
  int port;
  bool openssh;
  bool severalKeys = false;
};

TEST_F(KnownHostsTest, Accepted) {
  Case cases[] = {
      {"plain name", "localhost {ED}\n", "localhost", 22, true},
      {"name in a list", "a.example,localhost,b.example {ED} comment\n", "localhost", 22, true},
      {"upper-case dialled name", "localhost {ED}\n", "LocalHost", 22, true},
      {"upper-case pattern", "LOCALHOST {ED}\n", "localhost", 22, true},
      {"star", "local* {ED}\n", "localhost", 22, true},
      {"question mark", "l?calhos? {ED}\n", "localhost", 22, true},
      {"star alone", "* {ED}\n", "localhost", 2222, true},
      {"negation of another name", "*,!other.example {ED}\n", "localhost", 22, true},
      {"bracketed port", "[localhost]:2222 {ED}\n", "localhost", 2222, true},
      {"bare name holding the key, other port", "localhost {ED}\n", "localhost", 2222, true},
      {"bare pattern holding the key, other port", "local* {ED}\n", "localhost", 2222, true},
      {"hashed bare name holding the key, other port", "{H:localhost} {ED}\n", "localhost", 2222,
       true},
      {"pattern with port", "[local*]:2222 {ED}\n", "localhost", 2222, true},
      {"IPv6 address", "::1 {ED}\n", "::1", 22, true},
      {"IPv6 address with port", "[::1]:2222 {ED}\n", "::1", 2222, true},
      {"hashed", "{H:localhost} {ED}\n", "localhost", 22, true},
      {"hashed with port", "{H:[localhost]:2222} {ED}\n", "localhost", 2222, true},
      {"hashed, upper-case dialled name", "{H:localhost} {ED}\n", "LOCALHOST", 22, true},
      {"comments, blanks, malformed lines skipped",
       "# localhost {ED2}\n\n   \t\nlocalhost\nlocalhost ssh-ed25519 not*base64\n"
       "@unknown localhost {ED2}\n|1|bad|bad {ED2}\n\t localhost\t{ED}\t# trailing\n",
       "localhost", 22, true},
      {"CRLF line ends", "other {ED2}\r\nlocalhost {ED}\r\n", "localhost", 22, true},
      {"another key of the type listed too", "localhost {ED2}\nlocalhost {ED}\n", "localhost", 22,
       true},
      {"other types listed too", "localhost {RSA}\nlocalhost {EC}\nlocalhost {ED}\n", "localhost",
       22, true},
      {"bare name holding the key, address listed otherwise", "localhost {ED}\n127.0.0.1 {ED2}\n",
       "localhost", 2222, true},
      {"no final line feed", "localhost {ED}", "localhost", 22, true},
      {"empty host, a line for every name", "* {ED}\n", "", 22, false},
      // The server holds several keys: the types the file lists for the host are offered first.
      {"only the ECDSA key", "localhost {SEC}\n", "localhost", 22, true, true},
      {"only the RSA key", "localhost {SRSA}\n", "localhost", 22, true, true},
      {"only the ECDSA key, bracketed port", "[localhost]:2222 {SEC}\n", "localhost", 2222, true,
       true},
      {"only the RSA key, hashed", "{H:localhost} {SRSA}\n", "localhost", 22, true, true},
      {"RSA key on an rsa-sha2-256 line", "localhost rsa-sha2-256 {SRSA-BLOB}\n", "localhost", 22,
       true, true},
      {"RSA key on an rsa-sha2-512 line", "localhost rsa-sha2-512 {SRSA-BLOB}\n", "localhost", 22,
       true, true},
      {"RSA and ECDSA keys", "localhost {SRSA}\nlocalhost {SEC}\n", "localhost", 22, true, true},
      {"Ed25519 key revoked, ECDSA key listed", "@revoked localhost {ED}\nlocalhost {SEC}\n",
       "localhost", 22, true, true},
      {"Ed25519 key among the others", "localhost {SRSA}\nlocalhost {ED}\nlocalhost {SEC}\n",
       "localhost", 22, true, true},
  };
  for (const Case& c : cases) {
    Status got = Check(c.lines, c.host, c.port, c.severalKeys);
    EXPECT_TRUE(got) << c.name << ": " << got.error();
    if (c.openssh) {
      EXPECT_TRUE(OpenSshAccepts(c.lines, c.host, c.port, c.severalKeys)) << c.name;
    }
  }
}

TEST_F(KnownHostsTest, Refused) {
  const std::string kUnknown = "knownhosts: key is unknown";
  const std::string kMismatch = "knownhosts: key mismatch";
  const std::string kRevoked = "knownhosts: key is revoked";
  std::string longPatterns = std::string(1 << 20, '*') + "x";
  std::string manyLines;
  for (int i = 0; i < 100000; ++i) manyLines += "*a*a*a*a*a*a*a*a*a*a*a*a*a*b {ED}\n";
  struct RefusedCase {
    Case c;
    std::string want;
  } cases[] = {
      {{"empty file", "", "localhost", 22, true}, kUnknown},
      {{"other name", "otherhost {ED}\n", "localhost", 22, true}, kUnknown},
      {{"name is a prefix", "local {ED}\n", "localhost", 22, true}, kUnknown},
      {{"bare name with another key, other port", "localhost {ED2}\n", "localhost", 2222, true},
       kUnknown},
      {{"bracketed name with another type, bare name with the key",
        "[localhost]:2222 {RSA}\nlocalhost {ED}\n", "localhost", 2222, true},
       "knownhosts: key mismatch: host is known only with key type ssh-rsa"},
      {{"bracketed name with another key, bare name with the key",
        "[localhost]:2222 {ED2}\nlocalhost {ED}\n", "localhost", 2222, true},
       kMismatch},
      {{"bracketed port 22", "[localhost]:22 {ED}\n", "localhost", 22, true}, kUnknown},
      {{"other port", "[localhost]:2223 {ED}\n", "localhost", 2222, true}, kUnknown},
      {{"negated name", "*,!localhost {ED}\n", "localhost", 22, true}, kUnknown},
      {{"negation first", "!local*,localhost {ED}\n", "localhost", 22, true}, kUnknown},
      {{"hashed other name", "{H:example.org} {ED}\n", "localhost", 22, true}, kUnknown},
      {{"hashed bracketed name, port 22", "{H:[localhost]:2222} {ED}\n", "localhost", 22, true},
       kUnknown},
      {{"cert-authority only", "@cert-authority localhost {ED}\n", "localhost", 22, true},
       kUnknown},
      {{"key type differs from the key's own", "localhost ssh-rsa {ED}\n", "localhost", 22, true},
       kUnknown},
      {{"comment only", "# localhost {ED}\n", "localhost", 22, true}, kUnknown},
      {{"changed key", "localhost {ED2}\n", "localhost", 22, true}, kMismatch},
      {{"changed key, hashed", "{H:localhost} {ED2}\n", "localhost", 22, true}, kMismatch},
      {{"changed key beside other types", "localhost {RSA}\n* {ED2}\n", "localhost", 22, true},
       kMismatch},
      {{"other type only", "localhost {RSA}\n", "localhost", 22, true},
       "knownhosts: key mismatch: host is known only with key type ssh-rsa"},
      {{"other types only", "localhost {RSA}\nlocal* {EC}\nlocalhost {RSA}\n", "localhost", 22,
        true},
       "knownhosts: key mismatch: host is known only with key types ssh-rsa, "
       "ecdsa-sha2-nistp256"},
      {{"revoked", "@revoked localhost {ED}\nlocalhost {ED}\n", "localhost", 22, true}, kRevoked},
      {{"revoked after the accepting line", "localhost {ED}\n@revoked * {ED}\n", "localhost", 22,
        true},
       kRevoked},
      // OpenSSH applies a @revoked line only to the names it lists; we refuse the key everywhere.
      {{"revoked under another name", "localhost {ED}\n@revoked other.example {ED}\n", "localhost",
        22, false},
       kRevoked},
      {{"revoked other key", "@revoked localhost {ED2}\n", "localhost", 22, true}, kUnknown},
      // Only the dialled name is looked up, never the address it reached.
      {{"only the address listed", "127.0.0.1 {ED}\n", "localhost", 22, true}, kUnknown},
      {{"only the address listed, with port", "[127.0.0.1]:2222 {ED}\n", "localhost", 2222, true},
       kUnknown},
      {{"negated name, address listed", "*,!localhost {ED}\n127.0.0.1 {ED}\n", "localhost", 22,
        true},
       kUnknown},
      {{"name listed with another key, address with this one", "localhost {ED2}\n127.0.0.1 {ED}\n",
        "localhost", 22, true},
       kMismatch},
      {{"empty host, nothing for the empty name", "localhost {ED}\n127.0.0.1 {ED}\n", "", 22,
        false},
       kUnknown},
      {{"1 MB pattern", longPatterns + " {ED}\n", "localhost", 22, false}, kUnknown},
      {{"100000 backtracking patterns", manyLines, "localhost", 22, false}, kUnknown},
      {{"binary", std::string("\0\xff\n\x01 \x02 \x03\n", 9), "localhost", 22, false}, kUnknown},
      {{"RSA signature algorithm's name on an Ed25519 key", "localhost rsa-sha2-256 {ED-BLOB}\n",
        "localhost", 22, true},
       kUnknown},
      // The server holds several keys.
      {{"another ECDSA key", "localhost {EC}\n", "localhost", 22, true, true}, kMismatch},
      {{"another Ed25519 key beside its ECDSA key", "localhost {ED2}\nlocalhost {SEC}\n",
        "localhost", 22, true, true},
       kMismatch},
      {{"a curve the server lacks", "localhost {EC384}\n", "localhost", 22, true, true},
       "knownhosts: key mismatch: host is known only with key type ecdsa-sha2-nistp384"},
      {{"its ECDSA key under the bare name, other port", "localhost {SEC}\n", "localhost", 2222,
        true, true},
       kUnknown},
      {{"its ECDSA key only for the address", "127.0.0.1 {SEC}\n", "localhost", 22, true, true},
       kUnknown},
  };
  for (const RefusedCase& rc : cases) {
    const Case& c = rc.c;
    Status got = Check(c.lines, c.host, c.port, c.severalKeys);
    ASSERT_FALSE(got) << c.name << " was accepted";
    EXPECT_EQ(got.error().Text(), rc.want) << c.name;
    if (c.openssh) {
      EXPECT_FALSE(OpenSshAccepts(c.lines, c.host, c.port, c.severalKeys)) << c.name;
    }
  }
}

}  // namespace
}  // namespace platform::ssh
