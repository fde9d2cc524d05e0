// Digests of a byte stream in the form the server's tools print them, so that bytes received can
// be checked against a file on the server: SHA-256 as sha256sum prints it (64 lower-case hex
// digits) and POSIX cksum's CRC and length ("4294967295 1048576"). A Digest owns its state; it
// is fed with Update and read once with Text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::digest {

enum class Kind { kSha256, kCksum };

// "sha256" or "cksum"; nullopt for any other name.
std::optional<Kind> KindNamed(std::string_view name);
std::string_view NameOf(Kind kind);

class Digest {
 public:
  // Fails only when the crypto library cannot set up SHA-256: "sha256: ...".
  static Result<std::unique_ptr<Digest>> Create(Kind kind);
  virtual ~Digest() = default;

  virtual void Update(std::span<const std::byte> bytes) = 0;
  // The digest of everything fed so far, as the tool prints it: sha256sum's first word, or
  // cksum's two numbers (CRC and byte count) separated by one blank. Call once, after the last
  // Update.
  virtual std::string Text() = 0;
};

}  // namespace platform::digest
