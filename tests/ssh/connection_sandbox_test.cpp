// Dialling and connecting against the sandbox's sshd: every key kind, the addresses that reach
// it, the known_hosts files that vouch for it or refuse it, a server with several host keys, and
// the fatal lines of Connect. The cases that need no server are in connection_test.cpp.
#include "ssh/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ssh/session.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/sshd_sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace simply_ssh {
namespace {

namespace sandbox = test_support::sandbox;
// Called for its effect: the initializer runs during static initialization, before the tests
// start.
const bool kSandbox = sandbox::Register();

using platform::Fail;
using platform::Result;
using platform::Status;

using sandbox::Current;
using test_support::CaptureStdout;
using test_support::OpenDescriptors;
using test_support::Quote;
using test_support::ReadFile;
using test_support::Shell;
using test_support::StdoutCapture;
using test_support::TempDir;
using test_support::WriteFile;

// Settings for the sandbox's account with `keyPath`, checking against a known_hosts file with
// `knownHosts` (the sandbox's own file when empty).
ClientSettings SettingsFor(const std::string& keyPath, const std::string& knownHostsPath) {
  Result<PublicKeyMethod> method = PublicKeyFile(keyPath);
  // A fatal assertion needs a function that returns void, so the check here is one that goes on.
  EXPECT_TRUE(method) << keyPath << ": " << method.error().Text();
  return ClientSettings{Current().User(), std::move(*method), knownHostsPath, {}};
}

// A numeric address, so no name lookup takes part in the tests that use it.
std::string SandboxAddress() { return "127.0.0.1:" + Current().Port(); }
std::string SandboxKnownHosts() { return Current().Get("SANDBOX_KNOWN_HOSTS"); }

// Runs `command` on `connection` and returns its standard output, or "ERROR: text".
std::string RunOn(Connection& connection, const std::string& command,
                  const std::string& input = "") {
  // Each command gets a session of its own on the shared connection. Errors come back as text, so
  // a caller's comparison with the expected output shows the reason when it fails.
  Result<Session> session = OpenSession(connection);
  if (!session) return "ERROR: " + session.error().Text();
  std::string output;
  Status run = session->Run(command, input, &output);
  if (!run) return "ERROR: " + run.error().Text();
  return output;
}

// Silences the key path lines that PublicKeyFile prints.
std::string Quietly(const std::function<void()>& work) { return CaptureStdout(work); }

// Every key kind the key front accepts signs in against OpenSSH's sshd.
TEST(Dial, KeyKinds) {
  // `make` writes the private key to $k; `pub` prints its public line.
  const std::string kFromKeygen = "ssh-keygen -y -f \"$k\"";
  // Builds the public line from the PKCS#8 key without ssh-keygen. The last 32 bytes of the DER
  // public key are the raw Ed25519 key. Python puts a big-endian 32-bit length before the type
  // name and before the key, 4 + 11 + 4 + 32 = 51 bytes, and encodes the result in base64.
  const std::string kEd25519Pkcs8 =
      "openssl pkey -in \"$k\" -pubout -outform DER | tail -c 32 | python3 -c '"
      "import sys,base64,struct\n"
      "k=sys.stdin.buffer.read(); t=b\"ssh-ed25519\"\n"
      "b=struct.pack(\">I\",len(t))+t+struct.pack(\">I\",len(k))+k\n"
      "print(\"ssh-ed25519 \"+base64.b64encode(b).decode())'";
  // The names give the key type and the file format. The same algorithm comes in several formats
  // because each is a different way in for the key parser, while the server sees only the public
  // key.
  struct Case {
    const char* name;
    std::string make;
    std::string pub;
  } cases[] = {
      {"RSA PKCS#1", "openssl genrsa -traditional -out \"$k\" 2048", kFromKeygen},
      {"RSA PKCS#8", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out \"$k\"",
       kFromKeygen},
      {"RSA OpenSSH", "ssh-keygen -q -t rsa -b 2048 -N '' -f \"$k\"", kFromKeygen},
      {"ECDSA P-256 SEC 1", "openssl ecparam -genkey -name prime256v1 -noout -out \"$k\"",
       kFromKeygen},
      {"ECDSA P-384 SEC 1", "openssl ecparam -genkey -name secp384r1 -noout -out \"$k\"",
       kFromKeygen},
      {"ECDSA P-521 SEC 1", "openssl ecparam -genkey -name secp521r1 -noout -out \"$k\"",
       kFromKeygen},
      {"ECDSA P-256 PKCS#8",
       "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out \"$k\"", kFromKeygen},
      {"ECDSA P-384 PKCS#8",
       "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out \"$k\"", kFromKeygen},
      {"ECDSA P-521 PKCS#8",
       "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out \"$k\"", kFromKeygen},
      {"ECDSA P-256 OpenSSH", "ssh-keygen -q -t ecdsa -b 256 -N '' -f \"$k\"", kFromKeygen},
      {"ECDSA P-384 OpenSSH", "ssh-keygen -q -t ecdsa -b 384 -N '' -f \"$k\"", kFromKeygen},
      {"ECDSA P-521 OpenSSH", "ssh-keygen -q -t ecdsa -b 521 -N '' -f \"$k\"", kFromKeygen},
      {"Ed25519 PKCS#8", "openssl genpkey -algorithm ed25519 -out \"$k\"", kEd25519Pkcs8},
      {"Ed25519 OpenSSH", "ssh-keygen -q -t ed25519 -N '' -f \"$k\"", kFromKeygen},
  };
  TempDir scratch("sitepull-connection");
  int number = 0;
  for (const Case& c : cases) {
    // Each key gets a new file name, since ssh-keygen asks before it overwrites an existing file.
    const std::string key = scratch.Path() + "/key" + std::to_string(number++);
    int code = 0;
    // The output of `make` is thrown away, so that `pub` holds the public line alone. The && skips
    // `pub` when the key could not be made, and the exit code then reports it.
    std::string pub =
        Shell("k=" + Quote(key) + "; (" + c.make + ") >/dev/null 2>&1 && " + c.pub, &code);
    ASSERT_EQ(code, 0) << c.name;
    // sshd reads its authorized keys at each sign-in, so a line appended now counts without a
    // restart. The line in `pub` ends with a newline, which puts the closing EOF on a line of its
    // own; the quotes around the first EOF keep the shell from expanding the text.
    Shell("cat >>" + Quote(Current().Get("SANDBOX_AUTHORIZED_KEYS")) + " <<'EOF'\n" + pub +
          "EOF\n");

    // A placeholder failure, because the connection is assigned inside the lambda but needed after
    // it. If the assignment did not happen, the assertion would print this text.
    Result<Connection> connection = Fail("not dialled");
    Quietly([&] { connection = Dial(SandboxAddress(), SettingsFor(key, SandboxKnownHosts())); });
    ASSERT_TRUE(connection) << c.name << ": " << connection.error().Text();
    // Running a command shows that the connection is usable, not merely that Dial returned one.
    EXPECT_EQ(RunOn(*connection, "echo signed in"), "signed in\n") << c.name;
  }
}

// Addresses that reach the sandbox, with the known_hosts line that vouches for each.
TEST(Dial, Addresses) {
  const std::string port = Current().Port();
  // known_hosts writes a host with a port other than 22 as [host]:port, which is why the names
  // differ in form from the addresses dialled.
  struct Case {
    std::string address;
    std::vector<std::string> knownNames;  // each gets a known_hosts line with the server's key
    bool needsIpv6;
  } cases[] = {
      {"127.0.0.1:" + port, {"[127.0.0.1]:" + port}, false},
      // No host: the local machine, checked under the empty name, not the address it reached.
      {":" + port, {"[]:" + port}, false},
      // localhost may resolve to ::1 first; the dial goes on to the next address.
      {"localhost:" + port, {"[localhost]:" + port}, false},
      {"[::1]:" + port, {"[::1]:" + port}, true},
  };
  TempDir scratch("sitepull-connection");
  for (const Case& c : cases) {
    // The sandbox tells through this value whether it can be reached over IPv6; anything but "1"
    // skips the case.
    if (c.needsIpv6 && Current().Get("SANDBOX_IPV6") != "1") continue;
    const std::string knownHosts = scratch.Path() + "/known_hosts";
    std::string content;
    // Only the names of this case are in the file, so a lookup under another name would find
    // nothing and the dial would fail.
    for (const std::string& name : c.knownNames) content += name + " " + Current().HostKey() + "\n";
    WriteFile(knownHosts, content);
    Result<Connection> connection = Fail("not dialled");
    Quietly([&] { connection = Dial(c.address, SettingsFor(Current().Key(), knownHosts)); });
    ASSERT_TRUE(connection) << c.address << ": " << connection.error().Text();
    EXPECT_EQ(RunOn(*connection, "echo here"), "here\n") << c.address;
  }
}

// A key from a file signs in with one request: sshd looks the key up once (it would twice for a
// query of the key before its signature), and nothing else is tried before it.
TEST(Dial, KeySignsInWithOneRequest) {
  const std::string log = Current().Get("SANDBOX_SSHD_LOG");
  // Counts over the whole log, so an expected 1 holds only while no other sign-in is written to
  // it. grep exits with 1 when nothing matches, though it still prints 0; `|| true` turns that
  // into a success.
  auto count = [&](const std::string& pattern) {
    return Shell("grep -c " + Quote(pattern) + " " + Quote(log) + " || true");
  };
  Result<Connection> connection = Fail("not dialled");
  Quietly([&] {
    connection = Dial(SandboxAddress(), SettingsFor(Current().Key(), SandboxKnownHosts()));
  });
  ASSERT_TRUE(connection) << connection.error().Text();
  // Once the command has answered, authentication is over, so the counts below cover the complete
  // sign-in.
  EXPECT_EQ(RunOn(*connection, "echo signed in"), "signed in\n");
  // The first pattern counts lookups of the key and the second completed sign-ins. A query before
  // the signature would raise the first to 2 and leave the second at 1.
  EXPECT_EQ(count("Accepted key .* found at"), "1\n") << ReadFile(log);
  EXPECT_EQ(count("Accepted publickey for "), "1\n") << ReadFile(log);
}

// known_hosts contents that vouch for the sandbox's server.
TEST(Dial, KnownHostsAccepted) {
  const std::string port = Current().Port();
  const std::string hostKey = Current().HostKey();
  TempDir scratch("sitepull-connection");
  const std::string plain = scratch.Path() + "/plain";
  WriteFile(plain, "[127.0.0.1]:" + port + " " + hostKey + "\n");
  // ssh-keygen -H rewrites the file with hashed host names.
  Shell("ssh-keygen -q -H -f " + Quote(plain) + " >/dev/null 2>&1");
  const std::string hashed = ReadFile(plain);
  // Hashed entries begin with |1|. Without this check, a failed ssh-keygen would leave the plain
  // line in place and the hashed case would silently repeat the first one.
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;
  // The case "among others" puts in front of the right line one for another host, a comment, an
  // empty line and an RSA key for the same host and port. The search must go past all of these, a
  // differing key for the right name included, and accept the last line with its trailing comment.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"bracketed port", "[127.0.0.1]:" + port + " " + hostKey + "\n"},
      {"hashed", hashed},
      {"among others", "other.example " + hostKey + "\n# comment\n\n[127.0.0.1]:" + port +
                           " ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7\n[127.0.0.1]:" + port + " " +
                           hostKey + " comment\n"},
  };
  for (const Case& c : cases) {
    // All the cases share this path, and each one overwrites it before dialling.
    const std::string knownHosts = scratch.Path() + "/known_hosts";
    WriteFile(knownHosts, c.content);
    Result<Connection> connection = Fail("not dialled");
    Quietly([&] { connection = Dial(SandboxAddress(), SettingsFor(Current().Key(), knownHosts)); });
    ASSERT_TRUE(connection) << c.name << ": " << connection.error().Text();
    EXPECT_EQ(ReadFile(knownHosts), c.content) << c.name << ": the file is only read";
  }
}

// Each case must fail with its exact text, leave no descriptor open and leave the known_hosts file
// unchanged. Apart from the one thing that a case is about, its inputs are ones that would
// connect.
TEST(Dial, Refusals) {
  const std::string port = Current().Port();
  const std::string hostKey = Current().HostKey();
  TempDir scratch("sitepull-connection");
  const std::string otherKey = scratch.Path() + "/other";
  Shell("ssh-keygen -q -t ed25519 -N '' -f " + Quote(otherKey));
  // Keeps the key type and the base64 text, and drops the comment field and the newline, so the
  // result can stand inside a longer known_hosts line.
  const std::string otherPub =
      Shell("cut -d' ' -f1,2 " + Quote(otherKey + ".pub") + " | tr -d '\\n'");
  const std::string rsaKey = scratch.Path() + "/rsa";
  Shell("ssh-keygen -q -t rsa -b 2048 -N '' -f " + Quote(rsaKey));
  const std::string rsaPub = Shell("cut -d' ' -f1,2 " + Quote(rsaKey + ".pub") + " | tr -d '\\n'");
  const std::string listed = "[127.0.0.1]:" + port + " " + hostKey + "\n";
  // Its folder does not exist either, so the file cannot be there for any case.
  const std::string missing = scratch.Path() + "/missing/known_hosts";
  // Put before the errors that come after the TCP connection was made. The expected texts that
  // begin with "dial tcp" lack it because those cases end earlier.
  const std::string kHandshake = "ssh: handshake failed: ";
  // Some cases turn on fine points. In "revoked" the valid line is listed too, so the revocation
  // has to win over it. In the case with every name but one, the star matches everything and the
  // two negated patterns take localhost out again, with and without the port. "::1:" with a port
  // cannot be split for certain into host and port, which is why IPv6 addresses need brackets. An
  // empty port is dialled as port 0.
  struct Case {
    const char* name;
    std::string address;
    std::string key;
    std::string knownHosts;  // content, or nothing for a missing file
    bool fileExists;
    std::string want;
    // Used by the cases that leave the member out. It has to stay last, so that they can simply
    // stop before it.
    std::string user = Current().User();
  } cases[] = {
      {"key not authorized", SandboxAddress(), otherKey, listed, true,
       kHandshake + "ssh: unable to authenticate, attempted methods [none publickey], no supported "
                    "methods remain"},
      {"host not listed", SandboxAddress(), Current().Key(), "other.example " + hostKey + "\n",
       true, kHandshake + "knownhosts: key is unknown"},
      // The name dialled is looked up, never the address it reached.
      {"dialled by name, only the address listed", "localhost:" + port, Current().Key(), listed,
       true, kHandshake + "knownhosts: key is unknown"},
      {"dialled by name, every name but this one listed", "localhost:" + port, Current().Key(),
       "*,!localhost,![localhost]:" + port + " " + hostKey + "\n", true,
       kHandshake + "knownhosts: key is unknown"},
      {"no host, only the addresses listed", ":" + port, Current().Key(),
       listed + "[::1]:" + port + " " + hostKey + "\n", true,
       kHandshake + "knownhosts: key is unknown"},
      {"changed key", SandboxAddress(), Current().Key(),
       "[127.0.0.1]:" + port + " " + otherPub + "\n", true,
       kHandshake + "knownhosts: key mismatch"},
      {"known only with another type", SandboxAddress(), Current().Key(),
       "[127.0.0.1]:" + port + " " + rsaPub + "\n", true,
       kHandshake + "knownhosts: key mismatch: host is known only with key type ssh-rsa"},
      {"revoked", SandboxAddress(), Current().Key(), "@revoked * " + hostKey + "\n" + listed, true,
       kHandshake + "knownhosts: key is revoked"},
      {"unreadable file", SandboxAddress(), Current().Key(), "", false,
       kHandshake + "open " + missing + ": no such file or directory"},
      {"empty port", "127.0.0.1:", Current().Key(), listed, true,
       "dial tcp 127.0.0.1:0: connect: connection refused"},
      {"bare IPv6 address", "::1:" + port, Current().Key(), listed, true,
       "dial tcp: address ::1:" + port + ": too many colons in address"},
      {"port out of range", "127.0.0.1:70000", Current().Key(), listed, true,
       "dial tcp: address 70000: invalid port"},
      // The empty login name is sent; OpenSSH's sshd has no such user.
      {"empty user name", SandboxAddress(), Current().Key(), listed, true,
       kHandshake + "ssh: unable to authenticate, attempted methods [none publickey], no supported "
                    "methods remain",
       ""},
      {"unknown host name", "no-such-host.invalid:22", Current().Key(), listed, true,
       "dial tcp: lookup no-such-host.invalid: no such host"},
  };
  for (const Case& c : cases) {
    std::string knownHosts = missing;
    if (c.fileExists) {
      knownHosts = scratch.Path() + "/known_hosts";
      WriteFile(knownHosts, c.knownHosts);
    }
    // Taken before the dial and compared after it. A failed result holds no connection, so a
    // difference means that the failure path kept a socket or a file open.
    const int fdsBefore = OpenDescriptors();
    Result<Connection> connection = Fail("not dialled");
    Quietly([&] {
      // The settings live inside the lambda, so whatever they hold is released before the
      // descriptors are counted again.
      ClientSettings settings = SettingsFor(c.key, knownHosts);
      settings.user = c.user;
      connection = Dial(c.address, settings);
    });
    // Fatal, because the next line reads the error, which exists only when the dial failed.
    ASSERT_FALSE(connection) << c.name;
    EXPECT_EQ(connection.error().Text(), c.want) << c.name;
    EXPECT_EQ(OpenDescriptors(), fdsBefore) << c.name << ": nothing stays open";
    if (c.fileExists) {
      EXPECT_EQ(ReadFile(knownHosts), c.knownHosts) << c.name << ": the file is only read";
    }
  }
}

// A server holding Ed25519, ECDSA and RSA host keys: the key types known_hosts lists for it are
// offered first, so it shows a listed key.
TEST(Dial, ServerWithSeveralHostKeys) {
  TempDir scratch("sitepull-connection");
  const std::string ecdsaKey = scratch.Path() + "/host_ecdsa";
  const std::string rsaKey = scratch.Path() + "/host_rsa";
  const std::string otherEcdsaKey = scratch.Path() + "/other_ecdsa";
  // The && chain stops at the first key that cannot be made. The third key is not given to the
  // server; it serves as the wrong key of a type that the server does have.
  Shell("ssh-keygen -q -t ecdsa -b 384 -N '' -f " + Quote(ecdsaKey) +
        " && ssh-keygen -q -t rsa -b 2048 -N '' -f " + Quote(rsaKey) +
        " && ssh-keygen -q -t ecdsa -b 384 -N '' -f " + Quote(otherEcdsaKey));
  auto pub = [](const std::string& key) {
    return Shell("cut -d' ' -f1,2 " + Quote(key + ".pub") + " | tr -d '\\n'");
  };
  const std::string ecdsaPub = pub(ecdsaKey);
  const std::string rsaPub = pub(rsaKey);
  // The base64 part alone: with "ssh-rsa AAAA" the space is at 7 and the text from 8 on is kept.
  // The same blob can then stand behind the rsa-sha2 names, which are signature algorithms for one
  // and the same RSA key.
  const std::string rsaBlob = rsaPub.substr(rsaPub.find(' ') + 1);
  // A second server beside the shared one, so its extra host keys do not affect the other tests.
  sandbox::Instance server;
  // Start returns the text of an error, and an empty string when the server is up. The two HostKey
  // lines are added to its configuration.
  ASSERT_EQ(server.Start("HostKey " + ecdsaKey + "\nHostKey " + rsaKey), "");
  // The new server has an authorized keys file of its own, so the shared user key has to be
  // entered there before the first dial.
  Shell("cat " + Quote(Current().Key() + ".pub") + " >>" +
        Quote(server.values.Get("SANDBOX_AUTHORIZED_KEYS")));
  // The space at the end separates the name from the key that each case appends.
  const std::string name = "[127.0.0.1]:" + server.values.Port() + " ";
  const std::string address = "127.0.0.1:" + server.values.Port();

  // The first six cases list one or more of the server's real keys and must connect, whichever
  // type is listed. With another ECDSA key the name is known but the key differs, which is a
  // mismatch and not an unknown host. In the last case the same key is both listed and revoked,
  // and the revocation decides.
  struct Case {
    const char* name;
    std::string knownHosts;
    std::string want;  // empty: connects
  } cases[] = {
      {"only its ECDSA key", name + ecdsaPub + "\n", ""},
      {"only its RSA key", name + rsaPub + "\n", ""},
      {"its RSA key on an rsa-sha2-256 line", name + "rsa-sha2-256 " + rsaBlob + "\n", ""},
      {"its RSA key on an rsa-sha2-512 line", name + "rsa-sha2-512 " + rsaBlob + "\n", ""},
      {"its RSA and ECDSA keys", name + rsaPub + "\n" + name + ecdsaPub + "\n", ""},
      {"its Ed25519 key", name + server.values.HostKey() + "\n", ""},
      {"another ECDSA key", name + pub(otherEcdsaKey) + "\n",
       "ssh: handshake failed: knownhosts: key mismatch"},
      {"its ECDSA key revoked", "@revoked * " + ecdsaPub + "\n" + name + ecdsaPub + "\n",
       "ssh: handshake failed: knownhosts: key is revoked"},
  };
  for (const Case& c : cases) {
    const std::string knownHosts = scratch.Path() + "/known_hosts";
    // Rewritten for each case, so the key types listed earlier cannot influence what is offered
    // now.
    WriteFile(knownHosts, c.knownHosts);
    Result<Connection> connection = Fail("not dialled");
    Quietly([&] { connection = Dial(address, SettingsFor(Current().Key(), knownHosts)); });
    if (c.want.empty()) {
      ASSERT_TRUE(connection) << c.name << ": " << connection.error().Text();
      EXPECT_EQ(RunOn(*connection, "echo in"), "in\n") << c.name;
    } else {
      ASSERT_FALSE(connection) << c.name;
      // The whole text is compared, so a dial that fails for another reason does not pass as the
      // expected refusal.
      EXPECT_EQ(connection.error().Text(), c.want) << c.name;
    }
  }
}

// A server that offers no method after "none" (no public keys either) is told apart from one that
// refuses the key: the error names "none" as the only method tried.
TEST(Dial, NoMethodAfterNone) {
  sandbox::Instance server;
  // With public keys turned off, the server has nothing to offer to this client once "none" has
  // been refused.
  ASSERT_EQ(server.Start("PubkeyAuthentication no"), "");
  Result<Connection> connection = Fail("not dialled");
  Quietly([&] {
    // The known_hosts file has to be that of this instance. With the shared one, the check of the
    // host key could end the handshake before authentication starts.
    connection = Dial("127.0.0.1:" + server.values.Port(),
                      SettingsFor(Current().Key(), server.values.Get("SANDBOX_KNOWN_HOSTS")));
  });
  // A connection here would mean that the server let the client in without any key.
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().Text(),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none], no "
            "supported methods remain");
}

// Connect is given no known_hosts path, and HOME is pointed at the sandbox's home folder before
// the call. The variable stays changed for the rest of the process.
TEST(Connect, PrintsThePathTwiceAndConnectionOk) {
  ::setenv("HOME", Current().Get("SANDBOX_HOME").c_str(), 1);
  StdoutCapture printed;
  // Host and port are separate arguments here, unlike the joined address that Dial takes.
  Result<Connection> connection =
      Connect(Current().Key(), "127.0.0.1", Current().Port(), Current().User());
  // Finish comes before the other checks, so that their messages reach the real output. The
  // comparison is exact, including the space before the last newline.
  EXPECT_EQ(printed.Finish(), Current().Key() + "\n" + Current().Key() + "\nConnection ok \n");
  ASSERT_TRUE(connection) << connection.error().Text();
  // The connection must still work after the lines were printed, so a command is run on it.
  EXPECT_EQ(RunOn(*connection, "echo up"), "up\n");
}

}  // namespace
}  // namespace simply_ssh
