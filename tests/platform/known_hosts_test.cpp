// Tests of the known_hosts matcher. Keys and hashed names are written at test time by
// ssh-keygen; each file a case builds is also handed to OpenSSH's own client, which dials a real
// sshd (run in inetd mode through ProxyCommand, so no port is opened) holding the server key, and
// the client's verdict must agree with ours except where a case notes a deliberate difference.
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

namespace platform::ssh {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so a caller that needs content has to check for it, as the "|1|" test on
// the hashed name does.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces whatever the file held, since SetUpTestSuite and OpenSshAccepts reuse one path for many
// contents. The stream is closed on return, so a command started afterwards reads the whole text.
void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Works from left to right and never looks again at text it has put in, so `to` may itself contain
// `from`, as the quoting in RunShell needs. `from` must not be empty: an empty string is found at
// 0 every time and the loop would not end.
std::string Replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t at; (at = text.find(from)) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  return out.append(text);
}

// Runs a shell command, bounded in time; returns its exit status and what it wrote.
int RunShell(const std::string& command, std::string* output = nullptr) {
  // The command is put in single quotes for the shell that popen starts, so that timeout covers
  // all of it and not just its first word. Each quote inside becomes '\'' (close, escaped quote,
  // reopen): -N '' turns into -N '\'''\''. Errors are merged into the output because ssh prints
  // there the messages that OpenSshAccepts looks for.
  FILE* pipe =
      popen(("timeout 60 sh -c '" + Replace(command, "'", "'\\''") + "' 2>&1").c_str(), "r");
  // When no pipe can be made, `output` is left untouched.
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  // The pipe is drained to its end before pclose waits for the command; a command with more output
  // than the pipe holds would otherwise block while we wait for it.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // This is a wait status, not a plain exit code: exit code 1 reads as 256 on Linux. Compare it
  // with 0 only, as SetUpTestSuite does.
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return status;
}

std::vector<unsigned char> DecodeBase64(std::string_view text) {
  // Four characters of base64 give three bytes, and EVP_DecodeBlock writes full groups of three
  // even where the text is padded.
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  out.resize(n < 0 ? 0 : n);
  // The decoder turns each '=' into a zero byte and counts it, so those bytes are taken off again.
  // "QUI=" decodes to 'A', 'B', 0 with n = 3; one '=' removes the last and leaves "AB". Left in,
  // they would make the key differ from the one in the file.
  for (size_t k = text.size(); k > 0 && text[k - 1] == '='; --k) out.pop_back();
  return out;
}

// The server's host key, other keys, hashed names, and a sshd configuration.
class KnownHostsTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so both tests share one set of keys. An ASSERT
  // here leaves this function at once, and the fields set further down then stay null.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "known_hosts_XXXXXX").string();
    // mkdtemp replaces the six X in place, so `pattern` holds the real directory name only after
    // this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = new fs::path(pattern);
    tokens_ = new std::map<std::string, std::string>;
    struct Key {
      const char* token;
      const char* options;
    } keys[] = {
        {"{ED}", "-t ed25519"},
        {"{ED2}", "-t ed25519"},
        {"{RSA}", "-t rsa -b 2048"},
        {"{EC}", "-t ecdsa -b 256"},
    };
    for (const Key& key : keys) {
      // The token without its braces is the file name: "{ED}" gives ED, with the public half in
      // ED.pub. The sshd configuration below refers to the file ED by that name.
      fs::path file = *dir_ / std::string(key.token).substr(1, std::string(key.token).size() - 2);
      // The empty passphrase keeps ssh-keygen from asking for one and lets sshd load the key
      // unattended.
      ASSERT_EQ(
          RunShell("ssh-keygen -q -N '' " + std::string(key.options) + " -f " + file.string()), 0);
      // A public key file reads "type base64 comment". Cutting at the second blank leaves "type
      // base64", the form that follows the names on a known_hosts line.
      std::string pub = ReadFile(file.string() + ".pub");
      (*tokens_)[key.token] = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
    }
    std::string server = (*tokens_)["{ED}"];
    serverType_ = new std::string(server.substr(0, server.find(' ')));
    // The matcher takes the key type as text and the key itself as raw bytes, so the server's key
    // is split at its blank and the second part decoded.
    serverBlob_ = new std::vector<unsigned char>(DecodeBase64(server.substr(server.find(' ') + 1)));

    // Hashed names as ssh-keygen -H writes them: token {H:name}.
    for (std::string name : {"localhost", "[localhost]:2222", "example.org"}) {
      // ssh-keygen -H rewrites a known_hosts file in place, so each name is put on a line of its
      // own with a valid key. Only the first field of the result is kept, which lets a case pair
      // the hashed name with another key.
      fs::path file = *dir_ / "to_hash";
      WriteFile(file, name + " " + server + "\n");
      // The salt is random, so hashed names differ from run to run and cannot be written into the
      // cases as constants.
      ASSERT_EQ(RunShell("ssh-keygen -q -H -f " + file.string()), 0);
      std::string hashed = ReadFile(file);
      ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
      (*tokens_)["{H:" + name + "}"] = hashed.substr(0, hashed.find(' '));
    }

    // ED is the only host key offered, so the client is shown the same key whatever types the
    // known_hosts file lists. With no authorized keys file no key can log in, and a connection
    // that passes the host key check ends in "Permission denied", which OpenSshAccepts relies on.
    WriteFile(*dir_ / "sshd_config", "HostKey " + (*dir_ / "ED").string() +
                                         "\nUsePAM no\nStrictModes no\nPidFile none\n"
                                         "AuthorizedKeysFile none\nLogLevel ERROR\n");
  }
  static void TearDownTestSuite() {
    // Comes before the deletes because it still needs `dir_`. The generated private keys go with
    // the directory.
    fs::remove_all(*dir_);
    delete dir_;
    delete tokens_;
    delete serverType_;
    delete serverBlob_;
  }

  // Tokens are replaced one after another over the same text. That is sound because keys and
  // hashed names contain no braces, so an inserted value cannot form a new token, and because the
  // closing brace is part of a token, so {ED} is not found inside {ED2}.
  static std::string Expand(std::string text) {
    for (const auto& [token, value] : *tokens_) text = Replace(text, token, value);
    return text;
  }

  // The key presented is the server's in every case; what varies is the file and whom we believe
  // we dialled.
  static Status Check(const std::string& lines, const char* host, const char* ip, int port) {
    return CheckKnownHosts(Expand(lines), host, ip, port, *serverType_, *serverBlob_);
  }

  // Whether OpenSSH's client, given `lines` as its only known_hosts file, accepts the server key
  // of our sshd when it dials `host` on `port`. Authentication is bound to fail afterwards; the
  // two outcomes are told apart by the client's messages.
  static bool OpenSshAccepts(const std::string& lines, const char* host, int port) {
    fs::path file = *dir_ / "known_hosts";
    WriteFile(file, Expand(lines));
    std::string output;
    // StrictHostKeyChecking=yes makes ssh refuse an unknown host instead of asking or adding it,
    // and BatchMode stops any prompt that would hang the test. CheckHostIP=no leaves the address
    // out, so cases that depend on it cannot be compared. With a ProxyCommand the name is not
    // resolved and the port is not dialled: both serve the known_hosts lookup only, so any name
    // and port can be tried.
    RunShell(
        "ssh -F none -o BatchMode=yes -o StrictHostKeyChecking=yes -o CheckHostIP=no"
        " -o UpdateHostKeys=no -o IdentityAgent=none"
        " -o GlobalKnownHostsFile=/dev/null -o UserKnownHostsFile=" +
            file.string() +
            " -o IdentitiesOnly=yes -o IdentityFile=none -o ProxyCommand='/usr/sbin/sshd -i -f " +
            (*dir_ / "sshd_config").string() + "' -p " + std::to_string(port) + " '" + host +
            "' true",
        &output);
    // The host key is checked before the user authenticates, so "Permission denied" shows that the
    // key had been accepted.
    bool refused = output.find("Host key verification failed.") != std::string::npos;
    bool accepted = output.find("Permission denied") != std::string::npos;
    // Exactly one of the two messages must appear. If sshd does not start or the time runs out
    // there is neither, and the case fails here instead of passing as a refusal.
    EXPECT_NE(refused, accepted) << "unexpected ssh output: " << output;
    return accepted;
  }

  // These four belong to the suite: SetUpTestSuite allocates them, TearDownTestSuite frees them,
  // and they may be used only in between.
  static fs::path* dir_;
  static std::map<std::string, std::string>* tokens_;
  static std::string* serverType_;
  static std::vector<unsigned char>* serverBlob_;
};
fs::path* KnownHostsTest::dir_ = nullptr;
std::map<std::string, std::string>* KnownHostsTest::tokens_ = nullptr;
std::string* KnownHostsTest::serverType_ = nullptr;
std::vector<unsigned char>* KnownHostsTest::serverBlob_ = nullptr;

// {ED} is the server's key, {ED2} another Ed25519 key, {RSA} and {EC} keys of other types;
// {H:name} a hashed name. `openssh` says whether OpenSSH's client must agree with the verdict.
struct Case {
  const char* name;
  // Holds tokens, not keys; Check and OpenSshAccepts both expand them, so the two sides judge the
  // same text.
  std::string lines;
  const char* host;
  const char* ip;
  int port;
  bool openssh;
};

TEST_F(KnownHostsTest, Accepted) {
  // On a port other than 22 the name looked up is "[host]:port". The bare name is accepted there
  // too, provided it holds the key. The remote address counts when the dialled name is not listed,
  // and a line for the address that holds another key does no harm once the name has matched.
  // Malformed lines are skipped without ending the search, so a good line after them still counts.
  Case cases[] = {
      {"plain name", "localhost {ED}\n", "localhost", "", 22, true},
      {"name in a list", "a.example,localhost,b.example {ED} comment\n", "localhost", "", 22, true},
      {"upper-case dialled name", "localhost {ED}\n", "LocalHost", "", 22, true},
      {"upper-case pattern", "LOCALHOST {ED}\n", "localhost", "", 22, true},
      {"star", "local* {ED}\n", "localhost", "", 22, true},
      {"question mark", "l?calhos? {ED}\n", "localhost", "", 22, true},
      {"star alone", "* {ED}\n", "localhost", "", 2222, true},
      {"negation of another name", "*,!other.example {ED}\n", "localhost", "", 22, true},
      {"bracketed port", "[localhost]:2222 {ED}\n", "localhost", "", 2222, true},
      {"bare name holding the key, other port", "localhost {ED}\n", "localhost", "", 2222, true},
      {"bare pattern holding the key, other port", "local* {ED}\n", "localhost", "", 2222, true},
      {"hashed bare name holding the key, other port", "{H:localhost} {ED}\n", "localhost", "",
       2222, true},
      {"pattern with port", "[local*]:2222 {ED}\n", "localhost", "", 2222, true},
      {"IPv6 address", "::1 {ED}\n", "::1", "", 22, true},
      {"IPv6 address with port", "[::1]:2222 {ED}\n", "::1", "", 2222, true},
      {"hashed", "{H:localhost} {ED}\n", "localhost", "", 22, true},
      {"hashed with port", "{H:[localhost]:2222} {ED}\n", "localhost", "", 2222, true},
      {"hashed, upper-case dialled name", "{H:localhost} {ED}\n", "LOCALHOST", "", 22, true},
      {"comments, blanks, malformed lines skipped",
       "# localhost {ED2}\n\n   \t\nlocalhost\nlocalhost ssh-ed25519 not*base64\n"
       "@unknown localhost {ED2}\n|1|bad|bad {ED2}\n\t localhost\t{ED}\t# trailing\n",
       "localhost", "", 22, true},
      {"CRLF line ends", "other {ED2}\r\nlocalhost {ED}\r\n", "localhost", "", 22, true},
      {"another key of the type listed too", "localhost {ED2}\nlocalhost {ED}\n", "localhost", "",
       22, true},
      {"other types listed too", "localhost {RSA}\nlocalhost {EC}\nlocalhost {ED}\n", "localhost",
       "", 22, true},
      {"remote address when the name is not listed", "127.0.0.1 {ED}\n", "db.example", "127.0.0.1",
       22, false},
      {"remote address with port", "[127.0.0.1]:2222 {ED}\n", "db.example", "127.0.0.1", 2222,
       false},
      {"bare name holding the key, address listed otherwise", "localhost {ED}\n127.0.0.1 {ED2}\n",
       "localhost", "127.0.0.1", 2222, true},
      {"remote address without port, other port", "127.0.0.1 {ED}\n", "db.example", "127.0.0.1",
       2222, false},
      {"empty host, remote address", "127.0.0.1 {ED}\n", "", "127.0.0.1", 22, false},
      {"no final line feed", "localhost {ED}", "localhost", "", 22, true},
  };
  for (const Case& c : cases) {
    Status got = Check(c.lines, c.host, c.ip, c.port);
    // A failed case does not stop the others. The error is read only on failure, when the streamed
    // message is built.
    EXPECT_TRUE(got) << c.name << ": " << got.error();
    if (c.openssh) {
      EXPECT_TRUE(OpenSshAccepts(c.lines, c.host, c.port)) << c.name;
    }
  }
}

TEST_F(KnownHostsTest, Refused) {
  // The texts are compared whole, so a change of wording in the matcher has to be made here too.
  const std::string kUnknown = "knownhosts: key is unknown";
  const std::string kMismatch = "knownhosts: key mismatch";
  const std::string kRevoked = "knownhosts: key is revoked";
  // Matches only names that end in x, which "localhost" does not; it shows that a very long run of
  // stars still gets a verdict.
  std::string longPatterns = std::string(1 << 20, '*') + "x";
  std::string manyLines;
  // Needs several letters a and a final b, while "localhost" has one a and no b. A matcher that
  // tries every way to share the name among the stars would do so on each of these lines.
  for (int i = 0; i < 100000; ++i) manyLines += "*a*a*a*a*a*a*a*a*a*a*a*a*a*b {ED}\n";
  // On another port, bracketed lines come first: if one matches with a different key, a bare line
  // with the right key does not help. A bare line with a different key counts as unknown there,
  // not as a mismatch. Port 22 is looked up without brackets, so "[localhost]:22" matches nothing.
  // Key types are named only when no key of the server's type is listed, each once and in file
  // order: RSA, EC, RSA gives "ssh-rsa, ecdsa-sha2-nistp256". The binary case passes its length
  // because it begins with a NUL.
  struct RefusedCase {
    Case c;
    std::string want;
  } cases[] = {
      {{"empty file", "", "localhost", "", 22, true}, kUnknown},
      {{"other name", "otherhost {ED}\n", "localhost", "", 22, true}, kUnknown},
      {{"name is a prefix", "local {ED}\n", "localhost", "", 22, true}, kUnknown},
      {{"bare name with another key, other port", "localhost {ED2}\n", "localhost", "", 2222, true},
       kUnknown},
      {{"bracketed name with another type, bare name with the key",
        "[localhost]:2222 {RSA}\nlocalhost {ED}\n", "localhost", "", 2222, true},
       "knownhosts: key mismatch: host is known only with key type ssh-rsa"},
      {{"bracketed name with another key, bare name with the key",
        "[localhost]:2222 {ED2}\nlocalhost {ED}\n", "localhost", "", 2222, true},
       kMismatch},
      {{"bracketed port 22", "[localhost]:22 {ED}\n", "localhost", "", 22, true}, kUnknown},
      {{"other port", "[localhost]:2223 {ED}\n", "localhost", "", 2222, true}, kUnknown},
      {{"negated name", "*,!localhost {ED}\n", "localhost", "", 22, true}, kUnknown},
      {{"negation first", "!local*,localhost {ED}\n", "localhost", "", 22, true}, kUnknown},
      {{"hashed other name", "{H:example.org} {ED}\n", "localhost", "", 22, true}, kUnknown},
      {{"hashed bracketed name, port 22", "{H:[localhost]:2222} {ED}\n", "localhost", "", 22, true},
       kUnknown},
      {{"cert-authority only", "@cert-authority localhost {ED}\n", "localhost", "", 22, true},
       kUnknown},
      {{"key type differs from the key's own", "localhost ssh-rsa {ED}\n", "localhost", "", 22,
        true},
       kUnknown},
      {{"comment only", "# localhost {ED}\n", "localhost", "", 22, true}, kUnknown},
      {{"changed key", "localhost {ED2}\n", "localhost", "", 22, true}, kMismatch},
      {{"changed key, hashed", "{H:localhost} {ED2}\n", "localhost", "", 22, true}, kMismatch},
      {{"changed key beside other types", "localhost {RSA}\n* {ED2}\n", "localhost", "", 22, true},
       kMismatch},
      {{"other type only", "localhost {RSA}\n", "localhost", "", 22, true},
       "knownhosts: key mismatch: host is known only with key type ssh-rsa"},
      {{"other types only", "localhost {RSA}\nlocal* {EC}\nlocalhost {RSA}\n", "localhost", "", 22,
        true},
       "knownhosts: key mismatch: host is known only with key types ssh-rsa, "
       "ecdsa-sha2-nistp256"},
      {{"revoked", "@revoked localhost {ED}\nlocalhost {ED}\n", "localhost", "", 22, true},
       kRevoked},
      {{"revoked after the accepting line", "localhost {ED}\n@revoked * {ED}\n", "localhost", "",
        22, true},
       kRevoked},
      // OpenSSH applies a @revoked line only to the names it lists; we refuse the key everywhere.
      {{"revoked under another name", "localhost {ED}\n@revoked other.example {ED}\n", "localhost",
        "", 22, false},
       kRevoked},
      {{"revoked other key", "@revoked localhost {ED2}\n", "localhost", "", 22, true}, kUnknown},
      // The dialled name decides when it is listed; the address does not override it.
      {{"name listed with another key, address with this one", "db.example {ED2}\n127.0.0.1 {ED}\n",
        "db.example", "127.0.0.1", 22, false},
       kMismatch},
      {{"address listed with another key", "127.0.0.1 {ED2}\n", "db.example", "127.0.0.1", 22,
        false},
       kMismatch},
      {{"empty host, nothing for the address", "localhost {ED}\n", "", "127.0.0.1", 22, false},
       kUnknown},
      {{"1 MB pattern", longPatterns + " {ED}\n", "localhost", "", 22, false}, kUnknown},
      {{"100000 backtracking patterns", manyLines, "localhost", "", 22, false}, kUnknown},
      {{"binary", std::string("\0\xff\n\x01 \x02 \x03\n", 9), "localhost", "", 22, false},
       kUnknown},
  };
  for (const RefusedCase& rc : cases) {
    const Case& c = rc.c;
    Status got = Check(c.lines, c.host, c.ip, c.port);
    // Must stop the test, since the next line reads the error of a status that has to be a
    // failure.
    ASSERT_FALSE(got) << c.name << " was accepted";
    EXPECT_EQ(got.error().Text(), rc.want) << c.name;
    if (c.openssh) {
      EXPECT_FALSE(OpenSshAccepts(c.lines, c.host, c.port)) << c.name;
    }
  }
}

}  // namespace
}  // namespace platform::ssh
