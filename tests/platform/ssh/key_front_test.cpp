// Tests of the private key front against keys written at test time by ssh-keygen and openssl,
// each result handed to libssh, the parser that takes it next; hand-built inputs only for the
// malformed files no key writer produces.
#include "platform/ssh/key_front.h"
#include "platform/ssh/base64.h"

#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace platform::ssh {
namespace {

using test_support::ReadFile;
using test_support::ReplaceAll;

// A scratch directory for the generated keys, removed at the end of the suite.
class KeyFrontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new test_support::TempDir("key_front");
    dir_ = new std::filesystem::path(scratch_->Path());
  }
  static void TearDownTestSuite() {
    delete scratch_;
    delete dir_;
  }

  // Runs `command` with "%s" replaced by a fresh file path (bounded in time, quiet), returns the
  // file's bytes.
  static std::string Generate(std::string_view name, std::string_view command) {
    std::filesystem::path path = *dir_ / name;
    std::string line = "cd '" + dir_->string() + "' && timeout 120 sh -c \"" +
                       ReplaceAll(command, "%s", path.string()) + "\" >/dev/null 2>&1";
    int status = 0;
    test_support::Shell(line, &status);
    EXPECT_EQ(status, 0) << line;
    return ReadFile(path);
  }

  inline static test_support::TempDir* scratch_ = nullptr;
  inline static std::filesystem::path* dir_ = nullptr;
};

// What libssh makes of the extracted text: the key's type name, or "error".
std::string ImportWithLibssh(const std::string& text) {
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key);
  std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> owner(key, ssh_key_free);
  if (rc != SSH_OK) return "error";
  return ssh_key_type_to_char(ssh_key_type(key));
}

TEST_F(KeyFrontTest, GeneratedKeys) {
  struct Case {
    const char* name;
    const char* command;
    const char* label;
    const char* libsshType;
  } cases[] = {
      {"rsa-pkcs1", "openssl genrsa -traditional -out %s 2048", "RSA PRIVATE KEY", "ssh-rsa"},
      {"rsa-pkcs1-ssh-keygen", "ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f %s", "RSA PRIVATE KEY",
       "ssh-rsa"},
      {"rsa-pkcs8", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out %s",
       "PRIVATE KEY", "ssh-rsa"},
      {"rsa-openssh", "ssh-keygen -q -t rsa -b 2048 -N '' -f %s", "OPENSSH PRIVATE KEY", "ssh-rsa"},
      {"p256-sec1", "openssl ecparam -name prime256v1 -genkey -noout -out %s", "EC PRIVATE KEY",
       "ecdsa-sha2-nistp256"},
      {"p384-sec1", "openssl ecparam -name secp384r1 -genkey -noout -out %s", "EC PRIVATE KEY",
       "ecdsa-sha2-nistp384"},
      {"p521-sec1", "openssl ecparam -name secp521r1 -genkey -noout -out %s", "EC PRIVATE KEY",
       "ecdsa-sha2-nistp521"},
      {"p256-pkcs8", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out %s",
       "PRIVATE KEY", "ecdsa-sha2-nistp256"},
      {"p384-pkcs8", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out %s",
       "PRIVATE KEY", "ecdsa-sha2-nistp384"},
      {"p521-pkcs8", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out %s",
       "PRIVATE KEY", "ecdsa-sha2-nistp521"},
      {"p256-pkcs8-ssh-keygen", "ssh-keygen -q -t ecdsa -b 256 -m PKCS8 -N '' -f %s", "PRIVATE KEY",
       "ecdsa-sha2-nistp256"},
      {"p256-openssh", "ssh-keygen -q -t ecdsa -b 256 -N '' -f %s", "OPENSSH PRIVATE KEY",
       "ecdsa-sha2-nistp256"},
      {"p384-openssh", "ssh-keygen -q -t ecdsa -b 384 -N '' -f %s", "OPENSSH PRIVATE KEY",
       "ecdsa-sha2-nistp384"},
      {"p521-openssh", "ssh-keygen -q -t ecdsa -b 521 -N '' -f %s", "OPENSSH PRIVATE KEY",
       "ecdsa-sha2-nistp521"},
      {"ed25519-pkcs8", "openssl genpkey -algorithm ED25519 -out %s", "PRIVATE KEY", "ssh-ed25519"},
      {"ed25519-openssh", "ssh-keygen -q -t ed25519 -N '' -f %s", "OPENSSH PRIVATE KEY",
       "ssh-ed25519"},
      {"dsa",
       "openssl dsaparam -genkey -noout -out %s.params 1024 && openssl dsa -in %s.params -out %s",
       "DSA PRIVATE KEY", "ssh-dss"},
  };
  for (const Case& c : cases) {
    std::string file = Generate(c.name, c.command);
    ASSERT_TRUE(file.starts_with(std::string("-----BEGIN ") + c.label + "-----\n")) << c.name;

    // As written, after other text, with CRLF line ends and followed by another block, the
    // result is the key block as the writer wrote it.
    std::string certificate = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    struct Variant {
      const char* name;
      std::string input;
    } variants[] = {
        {"as written", file},
        {"after text", "Bag Attributes\n    localKeyID: 01 02\nsubject=/CN=x\n" + file},
        {"CRLF", ReplaceAll(file, "\n", "\r\n")},
        {"no final line feed", file.substr(0, file.size() - 1)},
        {"before a certificate", file + certificate},
    };
    for (const Variant& v : variants) {
      Result<std::string> got = ExtractPrivateKey(v.input);
      ASSERT_TRUE(got) << c.name << ", " << v.name << ": " << got.error();
      EXPECT_EQ(*got, file) << c.name << ", " << v.name;
    }
    EXPECT_EQ(ImportWithLibssh(file), c.libsshType) << c.name;
  }
}

TEST_F(KeyFrontTest, GeneratedFilesRefused) {
  struct Case {
    const char* name;
    const char* command;
    const char* want;
  } cases[] = {
      {"openssh-ed25519-passphrase", "ssh-keygen -q -t ed25519 -N secret -f %s",
       "ssh: this private key is passphrase protected"},
      {"openssh-rsa-passphrase", "ssh-keygen -q -t rsa -b 2048 -N secret -f %s",
       "ssh: this private key is passphrase protected"},
      {"pkcs1-passphrase", "openssl genrsa -traditional -aes128 -passout pass:secret -out %s 2048",
       "ssh: this private key is passphrase protected"},
      {"sec1-passphrase-ssh-keygen", "ssh-keygen -q -t ecdsa -m PEM -N secret -f %s",
       "ssh: this private key is passphrase protected"},
      {"pkcs8-encrypted", "openssl genpkey -algorithm ED25519 -aes256 -pass pass:secret -out %s",
       "ssh: unsupported key type \"ENCRYPTED PRIVATE KEY\""},
      {"ec-parameters-first", "openssl ecparam -name prime256v1 -genkey -out %s",
       "ssh: unsupported key type \"EC PARAMETERS\""},
      {"certificate", "openssl req -x509 -newkey ed25519 -nodes -keyout %s.key -subj /CN=x -out %s",
       "ssh: unsupported key type \"CERTIFICATE\""},
      {"public-key-file", "ssh-keygen -q -t ed25519 -N '' -f %s.k && mv %s.k.pub %s",
       "ssh: no key found"},
      {"openssh-dsa", "ssh-keygen -q -t dsa -N '' -f %s", "ssh: unhandled key type \"ssh-dss\""},
      {"pkcs8-dsa", "openssl dsaparam -genkey -noout -out %s 1024",
       "x509: PKCS#8 wrapping contained private key with unknown algorithm: 1.2.840.10040.4.1"},
      {"pkcs8-x25519", "openssl genpkey -algorithm X25519 -out %s",
       "x509: PKCS#8 wrapping contained private key with unknown algorithm: 1.3.101.110"},
      {"pkcs8-rsa-pss", "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out %s",
       "x509: PKCS#8 wrapping contained private key with unknown algorithm: 1.2.840.113549.1.1.10"},
  };
  for (const Case& c : cases) {
    std::string file = Generate(c.name, c.command);
    Result<std::string> got = ExtractPrivateKey(file);
    ASSERT_FALSE(got) << c.name << " gave " << *got;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
}

// Passphrase-protected keys are read as such: the block as it is, and the public half where the
// format carries it, equal to what ssh-keygen -y gives; libssh opens the block with the
// passphrase.
TEST_F(KeyFrontTest, ProtectedKeysRead) {
  struct Case {
    const char* name;
    const char* command;
    bool publicHalf;  // the file carries its public key
  } cases[] = {
      {"openssh-ed25519", "ssh-keygen -q -t ed25519 -N secret -f %s", true},
      {"openssh-ecdsa", "ssh-keygen -q -t ecdsa -b 521 -N secret -f %s", true},
      {"openssh-rsa", "ssh-keygen -q -t rsa -b 2048 -N secret -f %s", true},
      {"pkcs1", "openssl genrsa -traditional -aes128 -passout pass:secret -out %s 2048", false},
      {"sec1", "ssh-keygen -q -t ecdsa -m PEM -N secret -f %s", false},
  };
  for (const Case& c : cases) {
    const std::string file = Generate(std::string("protected-") + c.name, c.command);
    Result<KeyBlock> got = ReadKeyBlock(file);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_TRUE(got->encrypted) << c.name;
    EXPECT_EQ(got->text, file) << c.name;
    std::string want;
    if (c.publicHalf) {
      const std::string line = test_support::Shell(
          "ssh-keygen -y -P secret -f " + (*dir_ / (std::string("protected-") + c.name)).string());
      std::optional<std::string> blob = DecodeBase64(
          line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1));
      ASSERT_TRUE(blob) << c.name << ": " << line;
      want = *blob;
    }
    EXPECT_TRUE(got->publicBlob == want) << c.name;
    ssh_key key = nullptr;
    EXPECT_EQ(ssh_pki_import_privkey_base64(got->text.c_str(), "secret", nullptr, nullptr, &key),
              SSH_OK)
        << c.name;
    ssh_key_free(key);
  }
  // An unencrypted key is not marked, and its block is what ExtractPrivateKey gives.
  const std::string plain = Generate("plain", "ssh-keygen -q -t ed25519 -N '' -f %s");
  Result<KeyBlock> got = ReadKeyBlock(plain);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->encrypted);
  EXPECT_EQ(got->text, *ExtractPrivateKey(plain));
}

TEST_F(KeyFrontTest, TruncatedKeys) {
  // Every cut of a real OpenSSH key file short of its END line leaves no key.
  std::string file = Generate("truncated", "ssh-keygen -q -t ed25519 -N '' -f %s");
  size_t endLine = file.find("-----END ");
  ASSERT_NE(endLine, std::string::npos);
  for (size_t cut = 0; cut < endLine + std::string("-----END OPENSSH PRIVATE KEY").size(); ++cut) {
    Result<std::string> got = ExtractPrivateKey(file.substr(0, cut));
    ASSERT_FALSE(got) << "cut at " << cut << " gave " << *got;
    EXPECT_EQ(got.error().Text(), "ssh: no key found") << "cut at " << cut;
  }
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n);
  std::string wrapped;
  for (size_t at = 0; at < out.size(); at += 70) wrapped += out.substr(at, 70) + "\n";
  return wrapped;
}

std::string Pem(std::string_view label, std::string_view bytes) {
  return "-----BEGIN " + std::string(label) + "-----\n" + Base64(bytes) + "-----END " +
         std::string(label) + "-----\n";
}

std::string Uint32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string String(std::string_view s) {
  return Uint32(static_cast<std::uint32_t>(s.size())) + std::string(s);
}

// An OpenSSH key file's bytes with the given header fields; the private section is filler.
std::string OpenSshKey(std::string_view cipher, std::string_view kdf, std::uint32_t keys,
                       std::string_view keyType) {
  return std::string("openssh-key-v1\0", 15) + String(cipher) + String(kdf) + String("") +
         Uint32(keys) + String(String(keyType) + String("public")) + String("private");
}

// The layer's base64 reader, against OpenSSL's writer and by hand at the edges.
TEST(DecodeBase64, Valid) {
  for (size_t length = 0; length < 64; ++length) {
    std::string bytes;
    for (size_t k = 0; k < length; ++k) bytes.push_back(static_cast<char>(k * 37 + length));
    std::optional<std::string> got = DecodeBase64(Base64(bytes));
    ASSERT_TRUE(got) << "length " << length;
    EXPECT_EQ(*got, bytes) << "length " << length;
  }
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {" Zm\r\n9v\tYg =\n= ", "foob"},
      {"Zh==", "f"},  // unused low bits are not checked
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = DecodeBase64(c.in);
    ASSERT_TRUE(got) << "\"" << c.in << "\"";
    EXPECT_EQ(*got, c.want) << "\"" << c.in << "\"";
  }
}

TEST(DecodeBase64, Invalid) {
  const std::string cases[] = {
      "Z",    "Zg",    "Zm9",      "Zg=",      "Z===",
      "=",    "====",  "Zg==Zg==", "Zg==x",    "Zm9-",
      "Zm9_", "Zm9v.", "Zg=\n=x",  "Zm9vY===", std::string("Zm9v\0", 5),
  };
  for (const std::string& c : cases) {
    std::optional<std::string> got = DecodeBase64(c);
    EXPECT_FALSE(got) << "\"" << c << "\" gave \"" << *got << "\"";
  }
}

TEST(ExtractPrivateKey, HandBuiltSuccess) {
  std::string ed25519 = Pem("OPENSSH PRIVATE KEY", OpenSshKey("none", "none", 1, "ssh-ed25519"));
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"headers kept",
       "junk\n-----BEGIN RSA PRIVATE KEY-----\nComment: a: b  \n\nAAAA\n"
       "-----END RSA PRIVATE KEY-----  \n",
       "-----BEGIN RSA PRIVATE KEY-----\nComment: a: b\n\nAAAA\n-----END RSA PRIVATE KEY-----\n"},
      {"Proc-Type without ENCRYPTED",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,MIC-CLEAR\n\nAA==\n"
       "-----END RSA PRIVATE KEY-----\n",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,MIC-CLEAR\n\nAA==\n"
       "-----END RSA PRIVATE KEY-----\n"},
      {"blanks and tabs inside the body",
       "-----BEGIN EC PRIVATE KEY-----\n AA\tAA \n\n  AAA=\n-----END EC PRIVATE KEY-----\n",
       "-----BEGIN EC PRIVATE KEY-----\nAAAA\nAAA=\n-----END EC PRIVATE KEY-----\n"},
      {"empty body", "-----BEGIN DSA PRIVATE KEY-----\n-----END DSA PRIVATE KEY-----\n",
       "-----BEGIN DSA PRIVATE KEY-----\n-----END DSA PRIVATE KEY-----\n"},
      {"after NUL and binary bytes", std::string("\0\xff\x01\n", 4) + ed25519, ed25519},
      {"after 10 MB of text", std::string(10 << 20, 'x') + "\n" + ed25519, ed25519},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ExtractPrivateKey(c.input);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ReadKeyBlock, HandBuiltProtectedKeys) {
  const std::string kPassphrase = "ssh: this private key is passphrase protected";
  const std::string publicKey = String("ssh-ed25519") + String("public");
  auto openssh = [](std::string_view bytes) { return Pem("OPENSSH PRIVATE KEY", bytes); };
  struct Case {
    const char* name;
    std::string input;
    bool encrypted;
    std::string publicBlob;
  } success[] = {
      {"cipher and KDF", openssh(OpenSshKey("aes256-ctr", "bcrypt", 1, "ssh-ed25519")), true,
       publicKey},
      {"cipher only", openssh(OpenSshKey("aes256-ctr", "none", 1, "ssh-ed25519")), true, publicKey},
      {"neither", openssh(OpenSshKey("none", "none", 1, "ssh-ed25519")), false, publicKey},
      {"Proc-Type",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\n" + Base64("x") +
           "-----END RSA PRIVATE KEY-----\n",
       true, ""},
      {"Proc-Type on PKCS #8",
       "-----BEGIN PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\n" + Base64("x") +
           "-----END PRIVATE KEY-----\n",
       true, ""},
  };
  for (const Case& c : success) {
    Result<KeyBlock> got = ReadKeyBlock(c.input);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->encrypted, c.encrypted) << c.name;
    EXPECT_TRUE(got->publicBlob == c.publicBlob) << c.name;
  }
  // An encrypted key whose header is otherwise unusable stays "passphrase protected".
  struct ErrorCase {
    const char* name;
    std::string input;
    std::string want;
  } errors[] = {
      {"two keys", openssh(OpenSshKey("aes256-ctr", "bcrypt", 2, "ssh-ed25519")), kPassphrase},
      {"DSA", openssh(OpenSshKey("aes256-ctr", "bcrypt", 1, "ssh-dss")), kPassphrase},
      {"cut header",
       openssh(std::string("openssh-key-v1\0", 15) + String("aes256-ctr") + String("bcrypt")),
       kPassphrase},
      {"another label",
       "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n\n" + Base64("x") + "-----END X-----\n",
       kPassphrase},
      {"unencrypted, two keys", openssh(OpenSshKey("none", "none", 2, "ssh-ed25519")),
       "ssh: multi-key files are not supported"},
  };
  for (const ErrorCase& c : errors) {
    Result<KeyBlock> got = ReadKeyBlock(c.input);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
}

TEST(ExtractPrivateKey, HandBuiltErrors) {
  const std::string kNoKey = "ssh: no key found";
  const std::string kPassphrase = "ssh: this private key is passphrase protected";
  const std::string kInvalid = "ssh: invalid openssh private key format";
  const std::string magic("openssh-key-v1\0", 15);
  auto openssh = [](std::string_view bytes) { return Pem("OPENSSH PRIVATE KEY", bytes); };
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"empty", "", kNoKey},
      {"text only", "hello\n", kNoKey},
      {"binary", std::string("\0\0\xff\xfe-----BEGIN\0", 15), kNoKey},
      {"10 MB of binary", std::string(10 << 20, '\xa5'), kNoKey},
      {"10 MB body without END", "-----BEGIN RSA PRIVATE KEY-----\n" + std::string(10 << 20, 'A'),
       kNoKey},
      {"10 MB of BEGIN lines",
       [] {
         std::string s;
         for (int i = 0; i < 500000; ++i) s += "-----BEGIN A-----\n";
         return s;
       }(),
       kNoKey},
      {"BEGIN line only", "-----BEGIN RSA PRIVATE KEY-----\n", kNoKey},
      {"BEGIN not at a line start",
       "x-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"
       "-----END RSA PRIVATE KEY-----\n",
       kNoKey},
      {"BEGIN line without dashes",
       "-----BEGIN RSA PRIVATE KEY\nAAAA\n"
       "-----END RSA PRIVATE KEY-----\n",
       kNoKey},
      {"END of another label",
       "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"
       "-----END EC PRIVATE KEY-----\n",
       kNoKey},
      {"text after END on its line",
       "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"
       "-----END RSA PRIVATE KEY----- x\n",
       kNoKey},
      {"broken first block, good second",
       "-----BEGIN RSA PRIVATE KEY-----\nAA*A\n-----END RSA PRIVATE KEY-----\n" +
           Pem("RSA PRIVATE KEY", "x"),
       kNoKey},
      {"character outside base64",
       "-----BEGIN RSA PRIVATE KEY-----\nAA*A\n"
       "-----END RSA PRIVATE KEY-----\n",
       kNoKey},
      {"missing padding",
       "-----BEGIN RSA PRIVATE KEY-----\nAAA\n"
       "-----END RSA PRIVATE KEY-----\n",
       kNoKey},
      {"data after padding",
       "-----BEGIN RSA PRIVATE KEY-----\nAA==AAAA\n"
       "-----END RSA PRIVATE KEY-----\n",
       kNoKey},
      {"unsupported label", Pem("PGP PRIVATE KEY BLOCK", "x"),
       "ssh: unsupported key type \"PGP PRIVATE KEY BLOCK\""},
      {"label quoted like Go's %q", Pem("A\"B\\C\x01\x7f\xff\xc3\xa9\xc2\x85Z", "x"),
       "ssh: unsupported key type \"A\\\"B\\\\C\\x01\\x7f\\xff\xc3\xa9\\u0085Z\""},
      {"empty label", Pem("", "x"), "ssh: unsupported key type \"\""},
      {"Proc-Type before the label test",
       "-----BEGIN OTHER-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,00\n\nAAAA\n"
       "-----END OTHER-----\n",
       kPassphrase},
      {"OpenSSH: bad magic", openssh("openssh-key-v2" + std::string(40, '\0')), kInvalid},
      {"OpenSSH: magic only", openssh(magic), kInvalid},
      {"OpenSSH: cipher name longer than the data", openssh(magic + Uint32(0xffffffff) + "none"),
       kInvalid},
      {"OpenSSH: KDF name cut", openssh(magic + String("none") + Uint32(4) + "no"), kInvalid},
      {"OpenSSH: cipher set", openssh(OpenSshKey("aes256-ctr", "none", 1, "ssh-ed25519")),
       kPassphrase},
      {"OpenSSH: KDF set", openssh(OpenSshKey("none", "bcrypt", 1, "ssh-ed25519")), kPassphrase},
      {"OpenSSH: no key count", openssh(magic + String("none") + String("none") + String("")),
       kInvalid},
      {"OpenSSH: two keys", openssh(OpenSshKey("none", "none", 2, "ssh-ed25519")),
       "ssh: multi-key files are not supported"},
      {"OpenSSH: no key", openssh(OpenSshKey("none", "none", 0, "ssh-ed25519")),
       "ssh: multi-key files are not supported"},
      {"OpenSSH: public key cut",
       openssh(magic + String("none") + String("none") + String("") + Uint32(1) +
               Uint32(0x7fffffff) + "ssh-ed25519"),
       kInvalid},
      {"OpenSSH: no private section",
       openssh(magic + String("none") + String("none") + String("") + Uint32(1) +
               String(String("ssh-ed25519"))),
       kInvalid},
      {"OpenSSH: empty public key",
       openssh(magic + String("none") + String("none") + String("") + Uint32(1) + String("") +
               String("private")),
       kInvalid},
      {"OpenSSH: security key",
       openssh(OpenSshKey("none", "none", 1, "sk-ssh-ed25519@openssh.com")),
       "ssh: unhandled key type \"sk-ssh-ed25519@openssh.com\""},
      {"OpenSSH: certificate type",
       openssh(OpenSshKey("none", "none", 1, "ssh-ed25519-cert-v01@openssh.com")),
       "ssh: unhandled key type \"ssh-ed25519-cert-v01@openssh.com\""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ExtractPrivateKey(c.input);
    ASSERT_FALSE(got) << c.name << " gave " << *got;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace platform::ssh
