// Quoting of outside text for an error message: in double quotes, with backslash escapes for
// the quote, the backslash, control characters, bytes that are not UTF-8 and code points that are
// not printable, so that whatever a server sends shows as one readable line.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "a\"b\n\x00\u00a0\xff" for a, quote, b, line feed, NUL, no-break space and a stray byte.
std::string Quote(std::string_view text);

// Letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrintable(char32_t codePoint);

}  // namespace platform
