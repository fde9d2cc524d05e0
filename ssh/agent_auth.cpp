#include "ssh/agent_auth.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "platform/quote.h"
#include "ssh/connection_internal.h"

namespace simply_ssh {

using platform::Fail;
using platform::Result;

std::shared_ptr<AgentKey> AgentHolding(const std::string& blob, std::string& why) {
  const char* socketPath = std::getenv("SSH_AUTH_SOCK");
  if (socketPath == nullptr || *socketPath == '\0') {
    why = "No agent is reachable: SSH_AUTH_SOCK is not set.";
    return nullptr;
  }
  if (blob.empty()) {
    why =
        "The agent cannot be asked for this key: neither the key file nor the .pub file beside "
        "it holds its public key.";
    return nullptr;
  }
  Result<platform::ssh::AgentClient> client = platform::ssh::AgentClient::Connect(socketPath);
  if (!client) {
    why = "The agent is not reachable: " + platform::EscapeForDisplay(client.error().Text()) + ".";
    return nullptr;
  }
  Result<std::vector<platform::ssh::AgentIdentity>> identities = client->Identities();
  if (!identities) {
    why = "The agent does not list its keys: " +
          platform::EscapeForDisplay(identities.error().Text()) + ".";
    return nullptr;
  }
  for (platform::ssh::AgentIdentity& identity : *identities) {
    if (identity.blob == blob) {
      return std::make_shared<AgentKey>(AgentKey{std::move(*client), std::move(identity)});
    }
  }
  why = "The agent at SSH_AUTH_SOCK does not hold this key.";
  return nullptr;
}

// libssh talks to a socket of ours, where ServeOneKey lists the agent's one key alone and passes
// on only the sign requests for it.
Result<int> AuthenticateWithAgent(ssh_session session, const char* user, AgentKey& agent) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return Fail("socketpair: " + platform::ErrnoText(errno));
  }
  // libssh owns its end from here and closes it with the session.
  if (ssh_set_agent_socket(session, pair[0]) != SSH_OK) {
    ::close(pair[0]);
    ::close(pair[1]);
    return Fail(LibsshText(session));
  }
  std::thread serve([&] { platform::ssh::ServeOneKey(pair[1], agent.client, agent.identity); });
  const int result = ssh_userauth_agent(session, user);
  ::shutdown(pair[1], SHUT_RDWR);
  serve.join();
  ::close(pair[1]);
  return result;
}

}  // namespace simply_ssh
