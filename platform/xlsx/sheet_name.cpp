#include "platform/xlsx/sheet_name.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace platform::xlsx {
namespace {

constexpr size_t kMaxSheetNameLength = 31;

struct FoldRange {
  uint16_t first;
  uint16_t last;
  int32_t delta;
  uint8_t stride;  // 1: every code point of the range moves, 2: every other one
};

constexpr FoldRange kFoldRanges[] = {
#include "platform/xlsx/case_fold_table.inc"
};

char32_t FoldCodePoint(char32_t c) {
  if (c > 0xFFFF) return c;
  const FoldRange* range =
      std::upper_bound(std::begin(kFoldRanges), std::end(kFoldRanges), c,
                       [](char32_t value, const FoldRange& r) { return value < r.first; });
  if (range == std::begin(kFoldRanges)) return c;
  --range;
  if (c > range->last || (c - range->first) % range->stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + range->delta);
}

// Decodes one UTF-8 sequence at `at`; returns its length, or 0 when the byte starts none.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& c) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || at + length > text.size()) return 0;
  if (length == 1) {
    c = lead;
    return 1;
  }
  c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Characters of `text`, a byte that starts no UTF-8 sequence counting as one.
size_t CountCharacters(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    char32_t c;
    size_t length = DecodeUtf8(text, at, c);
    at += length == 0 ? 1 : length;
  }
  return count;
}

}  // namespace

Status CheckSheetName(std::string_view name) {
  if (name.empty()) return Fail("the sheet name can not be blank");
  if (CountCharacters(name) > kMaxSheetNameLength) {
    return Fail("the sheet name length exceeds the 31 characters limit");
  }
  if (name.front() == '\'' || name.back() == '\'') {
    return Fail("the first or last character of the sheet name can not be a single quote");
  }
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos) {
    return Fail("the sheet can not contain any of the characters :\\/?*[or]");
  }
  return {};
}

std::string FoldCase(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t c;
    size_t length = DecodeUtf8(text, at, c);
    if (length == 0) {
      folded += text[at++];
      continue;
    }
    AppendUtf8(folded, FoldCodePoint(c));
    at += length;
  }
  return folded;
}

bool SameSheetName(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

}  // namespace platform::xlsx
