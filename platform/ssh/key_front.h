// The private key front: finds the key block in a key file's bytes and checks, before any SSH
// library sees it, that it is a format the program accepts, and whether it is passphrase
// protected.
// Pure over its input; any bytes are safe. Failures are returned as the error texts that follow
// "Failed to key: " in the program's fatal line.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::ssh {

// Returns the first PEM block of `fileBytes`, from its BEGIN line to its END line inclusive,
// headers kept, rebuilt with plain line feeds: ready for ssh_pki_import_privkey_base64. Text
// before the block is skipped; a broken first block (no END line, bad base64) means no key.
// Errors:
//   "ssh: no key found"
//   "ssh: this private key is passphrase protected"   Proc-Type ENCRYPTED, or an OpenSSH key
//                                                     with a cipher or KDF other than "none"
//   "ssh: unsupported key type \"LABEL\""             a label other than the five accepted
//   "x509: PKCS#8 wrapping contained private key with unknown algorithm: OID"
//                                                     PKCS #8 holding neither RSA, EC nor Ed25519
//   "ssh: invalid openssh private key format"         OpenSSH key with a bad magic or header
//   "ssh: multi-key files are not supported"          OpenSSH key holding other than one key
//   "ssh: unhandled key type \"TYPE\""                OpenSSH key that is not RSA, ECDSA
//                                                     (P-256/384/521) or Ed25519
// The key material itself is left to the SSH library's parser.
Result<std::string> ExtractPrivateKey(std::string_view fileBytes);

// The same block, passphrase-protected keys included: `encrypted` tells which they are (the
// checks of the rest of their header still hold; an encrypted key that fails one of them is
// "passphrase protected"), and `publicBlob` holds the key's public half in SSH wire format when
// the file carries it (OpenSSH's format does, encrypted or not).
struct KeyBlock {
  std::string text;
  bool encrypted = false;
  std::string publicBlob;
};
Result<KeyBlock> ReadKeyBlock(std::string_view fileBytes);

}  // namespace platform::ssh
