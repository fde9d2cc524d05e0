// The known_hosts matcher: decides, as OpenSSH's client does, whether the contents of a
// known_hosts file vouch for a server's host key. Pure over its input: the caller reads the
// file (and reports an unreadable one); nothing is ever written. A refusal is returned as an
// error whose text follows "ssh: handshake failed: ".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::ssh {

// `host` is the dialled host without brackets ("::1", "example.org", maybe empty), `port` the
// dialled port, `keyType` the server key's name as known_hosts writes it ("ssh-ed25519"),
// `keyBlob` the key in SSH wire format. Success only when a line matching the host holds that
// key. As OpenSSH's client does (with its default CheckHostIP no), only the dialled name is
// looked up, never the address it resolved to; a port other than 22 is looked up as
// "[host]:port", and when no line lists that name, a line for the bare host that holds the very
// key accepts it. A line typed rsa-sha2-256 or rsa-sha2-512 holds an ssh-rsa key. A @revoked
// line holding the key refuses it whatever names that line lists; @cert-authority lines are not
// host keys.
// Refusals:
//   "knownhosts: key is revoked"    a @revoked line holds this key
//   "knownhosts: key is unknown"    no line lists the host
//   "knownhosts: key mismatch"      the host is listed with another key of this type
//   "knownhosts: key mismatch: host is known only with key type T" (or "key types T1, T2")
//                                   the host is listed, but only with other key types
Status CheckKnownHosts(std::string_view fileContent, std::string_view host, int port,
                       std::string_view keyType, std::span<const unsigned char> keyBlob);

// The lines that tell the user why CheckKnownHosts refused the same arguments, `filePath` being
// the file that `fileContent` came from; each is escaped for the terminal:
//   not listed:  the lookup name and the file searched, the server key's type and SHA256
//                fingerprint ("ED25519 key SHA256:..."), and the ssh-keyscan command that adds
//                the key, with the advice to compare the fingerprint first;
//   changed key: the server's key, then every line listing the host, as FILE:LINE and its key;
//   revoked:     the line that revokes the key, and the server's key.
std::vector<std::string> ExplainRefusal(std::string_view fileContent, std::string_view filePath,
                                        std::string_view host, int port, std::string_view keyType,
                                        std::span<const unsigned char> keyBlob);

// "SHA256:" and the unpadded base64 of the key blob's SHA-256, as ssh-keygen -l prints it.
std::string Sha256Fingerprint(std::span<const unsigned char> keyBlob);

// The host key algorithms to offer before all others when dialling `host` on `port`, so that a
// server holding several host keys shows one that the file lists: those of the key types the
// lines for the lookup name hold ("[host]:port" on a port other than 22, as OpenSSH orders
// them; @revoked and @cert-authority lines do not count), in the order ssh-ed25519,
// ecdsa-sha2-nistp256, -nistp384, -nistp521, then rsa-sha2-512 and rsa-sha2-256 for an ssh-rsa
// key. Empty when no line lists the name; types of other kinds are left out.
std::vector<std::string> PreferredHostKeyAlgorithms(std::string_view fileContent,
                                                    std::string_view host, int port);

}  // namespace platform::ssh
