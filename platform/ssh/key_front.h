// The private key front: finds the key block in a key file's bytes and checks, before any SSH
// library sees it, that it is a format the program accepts and is not passphrase protected.
// Pure over its input; any bytes are safe. Failures are returned as the error texts that follow
// "Failed to key: " in the program's fatal line.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::ssh {

// Returns the first PEM block of `fileBytes`, from its BEGIN line to its END line inclusive
// (headers kept), ready for ssh_pki_import_privkey_base64. Text before the block is skipped.
// Errors: "ssh: no key found", "ssh: unsupported key type \"LABEL\"",
// "ssh: this private key is passphrase protected", and for an OpenSSH key holding something
// other than one RSA, ECDSA or Ed25519 key, "ssh: unhandled key type \"TYPE\"" or
// "ssh: malformed OpenSSH private key".
Result<std::string> ExtractPrivateKey(std::string_view fileBytes);

}  // namespace platform::ssh
