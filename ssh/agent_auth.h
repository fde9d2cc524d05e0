// Authentication through ssh-agent for a passphrase-protected key, for the SSH connection
// only: finding the agent at SSH_AUTH_SOCK that holds the key, and signing in with it so that no
// other key of the agent is ever offered (libssh speaks to a filtering agent of ours on a socket
// pair, platform::ssh::ServeOneKey, served on a thread for the time of the authentication). An
// AgentKey owns its connection to the agent.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/ssh/agent.h"
#include "ssh/connection.h"

namespace simply_ssh {

struct AgentKey {
  platform::ssh::AgentClient client;
  platform::ssh::AgentIdentity identity;  // the key, as the agent lists it
};

// The agent at SSH_AUTH_SOCK, when it holds the key whose public half is `blob` (wire format).
// Otherwise nothing, and `why` holds a line that says why not ("The agent at SSH_AUTH_SOCK does
// not hold this key."), escaped for the terminal.
std::shared_ptr<AgentKey> AgentHolding(const std::string& blob, std::string& why);

// Public-key authentication of `user` on `session` (blocking, after the key exchange) with the
// agent's one key: libssh's SSH_AUTH_* result, or an error (libssh's text, "socketpair: ...").
platform::Result<int> AuthenticateWithAgent(ssh_session session, const char* user, AgentKey& agent);

}  // namespace simply_ssh
