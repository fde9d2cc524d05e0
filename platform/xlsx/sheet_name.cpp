/*
 * Validates sheet names and compares them without regard to letter case. Both paths walk the text
 * one code point at a time and step over an invalid byte singly, so they finish on any input.
 * SameSheetName folds both names through a table of ranges and compares the results.
 */
#include "platform/xlsx/sheet_name.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/utf8.h"

namespace platform::xlsx {
namespace {

constexpr size_t kMaxSheetNameLength = 31;

struct FoldRange {
  uint16_t first;
  uint16_t last;
  int32_t delta;
  uint8_t stride;  // 1: every code point of the range moves, 2: every other one
};

// The binary search in FoldCodePoint needs these ranges sorted by `first` and free of overlap.
constexpr FoldRange kFoldRanges[] = {
#include "platform/xlsx/case_fold_table.inc"
};

char32_t FoldCodePoint(char32_t c) {
  if (c > 0xFFFF) return c;
  const FoldRange* range =
      std::upper_bound(std::begin(kFoldRanges), std::end(kFoldRanges), c,
                       [](char32_t value, const FoldRange& r) { return value < r.first; });
  // The search finds the first range that starts after c, so the one before it is the only
  // candidate; there is none when c lies below the whole table.
  if (range == std::begin(kFoldRanges)) return c;
  --range;
  // With stride 2, a range starting at 0x100 moves 0x100 and 0x102 but leaves 0x101.
  if (c > range->last || (c - range->first) % range->stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + range->delta);
}


// Characters of `text`, a byte that starts no UTF-8 sequence counting as one.
size_t CountCharacters(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    char32_t c;
    size_t length = DecodeCodePoint(text.substr(at), c);
    at += length == 0 ? 1 : length;
  }
  return count;
}

}  // namespace

Status CheckSheetName(std::string_view name) {
  // This must come first, since front() and back() below need a non-empty name.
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
    size_t length = DecodeCodePoint(text.substr(at), c);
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
