// The answers of the agent that speaks for one key, and the public key line of a .pub file. The
// agent itself, with a real ssh-agent behind it, is in
// tests/ssh/passphrase_keys_sandbox_test.cpp.
#include "platform/ssh/agent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::ssh {
namespace {

std::string Uint32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string String(std::string_view s) {
  return Uint32(static_cast<std::uint32_t>(s.size())) + std::string(s);
}

std::string Type(std::uint8_t type) { return std::string(1, static_cast<char>(type)); }

TEST(OneKeyAnswer, Answers) {
  const AgentIdentity key{String("ssh-ed25519") + String("our key"), "me@host"};
  const std::string other = String("ssh-ed25519") + String("another key");
  const std::string failure = Type(kAgentFailure);
  const std::string sign = Type(kAgentSignRequest);
  struct Case {
    const char* name;
    std::string request;
    std::optional<std::string> answer;  // nothing: forwarded to the agent
  } cases[] = {
      {"identities: ours alone", Type(kAgentRequestIdentities),
       Type(kAgentIdentitiesAnswer) + Uint32(1) + String(key.blob) + String(key.comment)},
      {"sign with our key", sign + String(key.blob) + String("data") + Uint32(2), std::nullopt},
      {"sign with another key", sign + String(other) + String("data") + Uint32(2), failure},
      {"sign with a key that starts as ours",
       sign + String(key.blob + "x") + String("d") + Uint32(0), failure},
      {"sign request cut short", sign + String(key.blob) + String("data"), failure},
      {"identities with a body", Type(kAgentRequestIdentities) + "x", failure},
      {"add a key", Type(17) + String("ssh-ed25519"), failure},
      {"remove all keys", Type(19), failure},
      {"lock", Type(22) + String("pw"), failure},
      {"extension", Type(27) + String("session-bind@openssh.com"), failure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneKeyAnswer(c.request, key), c.answer) << c.name;
  }
}

TEST(PublicKeyLineBlob, Lines) {
  // "AAAAC3NzaC1lZDI1NTE5" is the base64 of the string "ssh-ed25519" in wire form.
  const std::string blob = String("ssh-ed25519");
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> blob;
  } cases[] = {
      {"type and key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5", blob},
      {"with a comment", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 me@host\n", blob},
      {"blanks and a CRLF", "  ssh-ed25519\tAAAAC3NzaC1lZDI1NTE5\r\n", blob},
      {"type differs from the key's", "ssh-rsa AAAAC3NzaC1lZDI1NTE5", std::nullopt},
      {"bad base64", "ssh-ed25519 AAAA*3NzaC1lZDI1NTE5", std::nullopt},
      {"no key", "ssh-ed25519", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PublicKeyLineBlob(c.line), c.blob) << c.name;
  }
}

}  // namespace
}  // namespace platform::ssh
