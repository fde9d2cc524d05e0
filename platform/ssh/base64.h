// Standard base64 (RFC 4648, with padding) for the SSH layer's parsers. Line breaks, blanks and
// tabs between characters are ignored; anything else outside the alphabet, a missing or
// misplaced padding, or a short final group makes the text invalid. Linear in the input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::ssh {

// The decoded bytes, or nothing when `text` is not valid base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace platform::ssh
