// Text helpers of the pick list: whole texts from UTF-8 to code points and back, the columns a
// character takes on a terminal and simple lower-casing. Pure functions over Unicode 14 tables;
// malformed UTF-8 never fails: each byte that does not start a valid sequence decodes as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform::picklist {

inline constexpr char32_t kReplacement = U'\uFFFD';

// The code points of the UTF-8 text `text`; an invalid, overlong, surrogate or truncated
// sequence gives one U+FFFD per byte that could not be used.
std::u32string ToCodePoints(std::string_view text);

// The UTF-8 form of the code points `text` (U+FFFD for a surrogate or a value past U+10FFFF).
std::string ToUtf8(std::u32string_view text);

// Codes below 32 and 127 to 159.
bool IsControl(char32_t code);

// Terminal columns: 0 for control characters, combining marks, format characters and conjoining
// Hangul vowels; 2 for East Asian wide and fullwidth characters; 1 for every other character.
int ColumnWidth(char32_t code);

// The simple lower-case mapping of Unicode (all scripts with case, "İ" lowering to "i").
char32_t LowerCase(char32_t code);
std::string LowerCaseUtf8(std::string_view text);

}  // namespace platform::picklist
