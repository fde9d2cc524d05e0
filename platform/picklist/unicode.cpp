// UTF-8 coding, column widths and lower-casing over generated tables (see
// make_unicode_tables.py); every lookup is a binary search.
#include "platform/picklist/unicode.h"

#include <algorithm>
#include <iterator>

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

template <std::size_t N>
bool InRanges(const CodeRange (&table)[N], char32_t code) {
  const CodeRange* end = table + N;
  const CodeRange* found = std::upper_bound(
      table, end, code, [](char32_t value, const CodeRange& range) { return value < range.first; });
  return found != table && code <= std::prev(found)->last;
}

// Length of the sequence that `lead` starts, 0 when it cannot start one.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = SequenceLength(lead);
    if (length == 1) {
      out.push_back(lead);
      ++at;
      continue;
    }
    bool valid = length > 0 && at + length <= text.size();
    char32_t code = 0;
    if (valid) {
      code = lead & (0x7F >> length);
      for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        code = (code << 6) | (next & 0x3F);
      }
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid &&
        (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
      valid = false;
    }
    if (valid) {
      out.push_back(code);
      at += length;
    } else {
      out.push_back(kReplacement);
      ++at;
    }
  }
  return out;
}


std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t code : text) AppendUtf8(out, code);
  return out;
}

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

int ColumnWidth(char32_t code) {
  if (code < 0x7F) return code < 0x20 ? 0 : 1;
  if (IsControl(code) || InRanges(kZeroWidth, code)) return 0;
  return InRanges(kWide, code) ? 2 : 1;
}

char32_t LowerCase(char32_t code) {
  if (code < 0x80) return code >= U'A' && code <= U'Z' ? code + 32 : code;
  const CasePair* end = std::end(kLower);
  const CasePair* found =
      std::lower_bound(std::begin(kLower), end, code,
                       [](const CasePair& pair, char32_t value) { return pair.from < value; });
  return found != end && found->from == code ? found->to : code;
}

std::string LowerCaseUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t code : DecodeUtf8(text)) AppendUtf8(out, LowerCase(code));
  return out;
}

}  // namespace platform::picklist
