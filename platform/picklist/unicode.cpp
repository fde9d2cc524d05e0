// UTF-8 coding, column widths and lower-casing over generated tables (see
// make_unicode_tables.py); every lookup is a binary search.
#include "platform/picklist/unicode.h"

#include <algorithm>
#include <iterator>

#include "platform/utf8.h"

namespace platform::picklist {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct CasePair {
  char32_t from;
  char32_t to;
};

#include "platform/picklist/unicode_tables.inc"

// Needs a table sorted by first code with no overlaps. upper_bound finds the first range that
// starts after the code, so only the range before it can hold the code; when there is none before
// it, the code lies below the whole table.
template <std::size_t N>
bool InRanges(const CodeRange (&table)[N], char32_t code) {
  const CodeRange* end = table + N;
  const CodeRange* found = std::upper_bound(
      table, end, code, [](char32_t value, const CodeRange& range) { return value < range.first; });
  return found != table && code <= std::prev(found)->last;
}

}  // namespace

std::u32string ToCodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code = 0;
    std::size_t length = DecodeCodePoint(text, code);
    // A length of 0 marks a byte that starts no valid sequence. Consuming exactly one byte keeps
    // the loop moving and lets decoding resume at the next byte.
    if (length == 0) {
      code = kReplacement;
      length = 1;
    }
    out.push_back(code);
    text.remove_prefix(length);
  }
  return out;
}

std::string ToUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t code : text) AppendUtf8(out, code);
  return out;
}

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

int ColumnWidth(char32_t code) {
  // DEL (0x7F) is left out of this shortcut so that IsControl gives it width 0.
  if (code < 0x7F) return code < 0x20 ? 0 : 1;
  if (IsControl(code) || InRanges(kZeroWidth, code)) return 0;
  return InRanges(kWide, code) ? 2 : 1;
}

char32_t LowerCase(char32_t code) {
  if (code < 0x80) return code >= U'A' && code <= U'Z' ? code + 32 : code;
  const CasePair* end = std::end(kLower);
  // The table must be sorted by its from field. The search stops at the first pair not below the
  // code, which may belong to a later character, hence the equality check.
  const CasePair* found =
      std::lower_bound(std::begin(kLower), end, code,
                       [](const CasePair& pair, char32_t value) { return pair.from < value; });
  return found != end && found->from == code ? found->to : code;
}

// Malformed bytes become U+FFFD, three bytes each, so the result can be longer than the input.
std::string LowerCaseUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t code : ToCodePoints(text)) AppendUtf8(out, LowerCase(code));
  return out;
}

}  // namespace platform::picklist
