// Tests of the key conversions: the Ed25519 key of RFC 8032's first test vector in PKCS#8 form,
// rewritten for libssh and read back by it; blocks that must pass unchanged; the key type read
// off wire-format blobs.
#include "platform/ssh/key_convert.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/ssh/base64.h"

namespace platform::ssh {
namespace {

// RFC 8032, section 7.1, test 1: the seed 9d61b19d...1cae7f60 in PKCS#8, and its public key.
constexpr char kEd25519Pkcs8[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
constexpr unsigned char kEd25519Public[32] = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

// An SSH wire-format string: a four-byte big-endian length, then the bytes.
std::string WireString(std::string_view bytes) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>(bytes.size() >> shift));
  return out.append(bytes);
}

std::span<const unsigned char> Bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The public key blob libssh reads out of a private key's text; nothing when it cannot read it.
std::optional<std::string> PublicBlobAsLibsshReadsIt(const std::string& text) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    return std::nullopt;
  }
  std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> owner(key, ssh_key_free);
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) return std::nullopt;
  std::optional<std::string> blob = DecodeBase64(base64);
  ssh_string_free_char(base64);
  return blob;
}

TEST(Ed25519Pkcs8AsOpenSsh, RewritesAnEd25519KeyThatLibsshReadsWhole) {
  const std::string text = Ed25519Pkcs8AsOpenSsh(kEd25519Pkcs8);
  EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << text;
  EXPECT_TRUE(text.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n")) << text;
  const std::string publicKey(reinterpret_cast<const char*>(kEd25519Public), 32);
  EXPECT_EQ(PublicBlobAsLibsshReadsIt(text), WireString("ssh-ed25519") + WireString(publicKey));
}

TEST(Ed25519Pkcs8AsOpenSsh, LeavesOtherBlocksAsTheyAre) {
  const std::string ed25519(kEd25519Pkcs8);
  const struct {
    const char* name;
    std::string block;
  } cases[] = {
      {"text before the block", "key:\n" + ed25519},
      {"an X25519 key in PKCS#8",
       "-----BEGIN PRIVATE KEY-----\n"
       "MC4CAQAwBQYDK2VuBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
       "-----END PRIVATE KEY-----\n"},
      {"a PKCS#8 block OpenSSL cannot read",
       "-----BEGIN PRIVATE KEY-----\nMC4CAQAw\n-----END PRIVATE KEY-----\n"},
      {"another label",
       "-----BEGIN RSA PRIVATE KEY-----\nMC4CAQAw\n-----END RSA PRIVATE KEY-----\n"},
      {"an empty block", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Ed25519Pkcs8AsOpenSsh(c.block), c.block) << c.name;
}

TEST(KeyTypeOfBlob, ReadsTheFirstString) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string blob;
    std::string want;
  } cases[] = {
      {"a public key blob", WireString("ssh-ed25519") + WireString("key"), "ssh-ed25519"},
      {"the name alone", WireString("ecdsa-sha2-nistp256"), "ecdsa-sha2-nistp256"},
      {"an empty name", WireString(""), ""},
      {"empty", "", ""},
      {"a short length", "\0\0\0"s, ""},
      {"a name cut short", WireString("ssh-ed25519").substr(0, 14), ""},
      {"a length beyond any blob", "\xff\xff\xff\xffssh-rsa"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyTypeOfBlob(Bytes(c.blob)), c.want) << c.name;
}

}  // namespace
}  // namespace platform::ssh
