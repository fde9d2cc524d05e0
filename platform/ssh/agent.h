// The client side of the ssh-agent protocol, for a key whose private half only the agent holds:
// an AgentClient talks to the agent at SSH_AUTH_SOCK (it owns that socket), and ServeOneKey speaks
// for it to an SSH library on a socket of ours, offering the one key it is given and nothing
// else, so the library can never sign with any other key the agent holds. Errors are texts such
// as "agent: connect /run/agent.sock: no such file or directory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::ssh {

// The message types used here (the agent protocol's numbers).
inline constexpr std::uint8_t kAgentFailure = 5;
inline constexpr std::uint8_t kAgentRequestIdentities = 11;
inline constexpr std::uint8_t kAgentIdentitiesAnswer = 12;
inline constexpr std::uint8_t kAgentSignRequest = 13;
// The longest message taken from either side, as OpenSSH's agent bounds it.
inline constexpr std::size_t kAgentMaxMessage = 256 << 10;

// One key the agent holds: its public key in wire format and the agent's comment.
struct AgentIdentity {
  std::string blob;
  std::string comment;
};

class AgentClient {
 public:
  // Connects to the agent listening on the unix socket `path`.
  static Result<AgentClient> Connect(const std::string& path);

  AgentClient(AgentClient&& other) noexcept;
  AgentClient& operator=(AgentClient&& other) noexcept;
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;
  ~AgentClient();

  // The keys the agent holds, in its order.
  Result<std::vector<AgentIdentity>> Identities();

  // Sends one message (its type byte and body, without the length) and returns the agent's
  // answer in the same form.
  Result<std::string> Exchange(std::string_view message);

 private:
  explicit AgentClient(int fd) : fd_(fd) {}
  int fd_;
};

// The answer for a request an SSH library sends to the agent when only `key` may be used:
// the identities answer holds `key` alone; a sign request for `key` is to go to the agent
// (nothing returned); every other request, a sign request for another key included, gets
// SSH_AGENT_FAILURE. `request` is one message without its length.
std::optional<std::string> OneKeyAnswer(std::string_view request, const AgentIdentity& key);

// Serves the agent protocol on `fd` with OneKeyAnswer, forwarding what it lets through to
// `agent`, until the other end closes or `fd` is shut down; then returns. A malformed or
// oversized request, or a failed exchange with the agent, ends the service (the library then
// sees its agent gone). Meant to run on a thread of its own while the library authenticates.
void ServeOneKey(int fd, AgentClient& agent, const AgentIdentity& key);

// The wire blob of a public key line "TYPE BASE64 [COMMENT]" (an OpenSSH .pub file), when the
// base64 decodes and the blob names TYPE.
std::optional<std::string> PublicKeyLineBlob(std::string_view line);

}  // namespace platform::ssh
