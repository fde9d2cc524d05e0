// Key forms the SSH library cannot take as they come, and what is read off a key's wire form.
// Pure over their input (OpenSSL parses the PEM block; no passphrase is ever asked for); they
// never fail: what they cannot use is handed back unchanged, or as an empty name.
#pragma once

#include <span>
#include <string>

namespace platform::ssh {

// The first string of an SSH wire-format key: its type name ("ssh-ed25519"); "" when the blob is
// shorter than that string says.
std::string KeyTypeOfBlob(std::span<const unsigned char> blob);

// libssh 0.10 reads an Ed25519 key in PKCS#8 form ("-----BEGIN PRIVATE KEY-----") without its
// public half and then fails to sign in with it ("Out of memory"); such a key is returned in
// OpenSSH's own format ("-----BEGIN OPENSSH PRIVATE KEY-----", unencrypted), which it reads
// whole. Any other block, and one OpenSSL cannot read, is returned as it is. The intermediate
// copies of the secret are wiped.
std::string Ed25519Pkcs8AsOpenSsh(const std::string& block);

}  // namespace platform::ssh
