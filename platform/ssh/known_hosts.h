// The known_hosts matcher: decides, as OpenSSH's client does, whether the contents of a
// known_hosts file vouch for a server's host key. Pure over its input: the caller reads the
// file (and reports an unreadable one); nothing is ever written. A refusal is returned as an
// error whose text follows "ssh: handshake failed: ".
#pragma once

#include <span>
#include <string_view>

#include "platform/error.h"

namespace platform::ssh {

// `host` is the dialled host without brackets ("::1", "example.org", maybe empty), `remoteIp`
// the numeric address the connection reached (may be empty), `port` the dialled port,
// `keyType` the server key's name as known_hosts writes it ("ssh-ed25519"), `keyBlob` the key
// in SSH wire format. Success only when a line matching the host holds that key. As OpenSSH's
// client does, a port other than 22 is looked up as "[host]:port", and when no line lists that
// name, a line for the bare host that holds the very key accepts it. The address is looked up
// the same way, but only when no line lists the host. A @revoked line holding the key refuses
// it whatever names that line lists; @cert-authority lines are not host keys.
// Refusals:
//   "knownhosts: key is revoked"    a @revoked line holds this key
//   "knownhosts: key is unknown"    no line lists the host (nor, then, the address)
//   "knownhosts: key mismatch"      the host is listed with another key of this type
//   "knownhosts: key mismatch: host is known only with key type T" (or "key types T1, T2")
//                                   the host is listed, but only with other key types
Status CheckKnownHosts(std::string_view fileContent, std::string_view host,
                       std::string_view remoteIp, int port, std::string_view keyType,
                       std::span<const unsigned char> keyBlob);

}  // namespace platform::ssh
