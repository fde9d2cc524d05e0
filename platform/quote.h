// Quoting of outside text for an error message: in double quotes, with backslash escapes for
// the quote, the backslash, control characters, bytes that are not UTF-8 and code points that are
// not printable, so that whatever a server sends shows as one readable line. And the lighter
// escaping of names shown in running output, which only keeps terminal controls out.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "a\"b\n\x00\u00a0\xff" for a, quote, b, line feed, NUL, no-break space and a stray byte.
std::string Quote(std::string_view text);

// `text` for the terminal, unquoted: every byte of a C0 control (below 0x20), of DEL and of a C1
// control (U+0080 to U+009F), and every byte that is not part of valid UTF-8, as "\xHH" (two
// lower-case hex digits); a backslash as "\\", so that each backslash shown starts an escape.
// Everything else, accents and other text included, is kept as it is: "a\x1b[2Jé\x0d".
std::string EscapeForDisplay(std::string_view text);

// Letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrintable(char32_t codePoint);

}  // namespace platform
