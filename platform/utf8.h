// UTF-8 encoding and decoding of single code points, shared by the layers that read outside text
// (sheet names, workbook escapes, server messages, menu entries, host labels).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends `code` encoded in UTF-8; a surrogate or a value above U+10FFFF is appended as U+FFFD.
void AppendUtf8(std::string& out, char32_t code);

// Decodes the one code point whose UTF-8 sequence starts `text` into `code`. Returns the
// sequence's length, or 0 when the bytes are no valid, shortest-form encoding of a code point
// outside the surrogates.
std::size_t DecodeCodePoint(std::string_view text, char32_t& code);

}  // namespace platform
