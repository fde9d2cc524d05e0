// General, the format of a cell without one: at most 11 characters of the value's 15 significant
// digits, in scientific notation when they do not fit.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/xlsx/number_format_internal.h"

namespace platform::xlsx::number_format {
namespace {

// A spreadsheet's General shows a number in at most 11 characters, not counting a minus sign:
// - 1 and above: the integer digits, then as many decimals as the 11 characters leave room for
//   (after the point), trailing zeros dropped; when the rounded integer part alone needs more
//   than 11 digits, scientific.
// - below 1: "0." and 9 decimals, trailing zeros dropped, unless scientific keeps more
//   significant digits (0.000012345678 -> "1.23457E-05") or the decimals round to zero.
// - scientific: a mantissa of 6 significant digits (5 with a three-digit exponent) without
//   trailing zeros, "E", the exponent's sign and at least two digits: "1.23457E+11", "1E-10".
// All of this works on the 15 significant digits the value holds, so 0.1+0.2 shows "0.3".

constexpr long kGeneralWidth = 11;

std::string GeneralScientific(const Decimal& decimal) {
  long exponent = decimal.exponent - 1;
  Fixed mantissa;
  for (int pass = 0; pass < 3; ++pass) {
    long decimals = (exponent <= -100 || exponent >= 100) ? 4 : 5;
    mantissa = RoundFixed(decimal, -exponent, decimals);
    if (mantissa.integer.size() <= 1) break;
    ++exponent;  // 9.999996 rounded up to 10.00000
  }
  std::string out = mantissa.integer.empty() ? "0" : mantissa.integer;
  std::string fraction = StripTrailingZeros(mantissa.fraction);
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  out += exponent < 0 ? "E-" : "E+";
  if (std::labs(exponent) < 10) out += '0';
  out += std::to_string(std::labs(exponent));
  return out;
}

size_t SignificantDigits(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  size_t last = digits.find_last_not_of('0');
  return last - first + 1;
}

// General's text when no digit needs rounding away: a whole number below 10^11, or digits that
// all fit the 11 characters from 1 on. Else nothing, with `storage` holding the value's digits
// for the rules above.
std::optional<std::string> GeneralShortcut(double magnitude, Decimal& storage) {
  if (magnitude >= 1 && magnitude < 1e11 && magnitude == std::floor(magnitude)) {
    char buffer[24];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint64_t>(magnitude)).ptr;
    return std::string(buffer, end);
  }
  storage = ToDecimalFast(magnitude);
  const long exponent = storage.exponent;
  const long length = static_cast<long>(storage.digits.size());
  if (length == 0 || exponent < 1 || exponent > kGeneralWidth ||
      length > std::max(exponent, kGeneralWidth - 1)) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<size_t>(std::max(exponent, length) + 1));
  out.append(storage.digits, 0, static_cast<size_t>(std::min(exponent, length)));
  if (exponent >= length) {
    out.append(static_cast<size_t>(exponent - length), '0');
  } else {
    out += '.';
    out.append(storage.digits, static_cast<size_t>(exponent));
  }
  return out;
}

}  // namespace

std::string General(double magnitude, Digits digits) {
  Decimal decimal;
  if (digits == Digits::kFast) {
    if (std::optional<std::string> text = GeneralShortcut(magnitude, decimal)) {
      return std::move(*text);
    }
  } else {
    decimal = ToDecimalByPrintf(magnitude);
  }
  if (decimal.digits.empty()) return "0";
  if (decimal.exponent > kGeneralWidth) return GeneralScientific(decimal);
  if (decimal.exponent >= 1) {
    Fixed fixed = RoundFixed(decimal, 0, std::max(0L, kGeneralWidth - 1 - decimal.exponent));
    if (static_cast<long>(fixed.integer.size()) > kGeneralWidth) return GeneralScientific(decimal);
    std::string fraction = StripTrailingZeros(fixed.fraction);
    if (fraction.empty()) return fixed.integer;
    fixed.integer += '.';
    fixed.integer += fraction;
    return fixed.integer;
  }
  Fixed fixed = RoundFixed(decimal, 0, kGeneralWidth - 2);
  if (fixed.IsZero()) return GeneralScientific(decimal);
  if (!fixed.integer.empty()) return fixed.integer;  // 0.9999999999 rounds to 1
  std::string scientific = GeneralScientific(decimal);
  std::string fraction = StripTrailingZeros(fixed.fraction);
  size_t mantissaDigits = 0;
  for (char c : std::string_view(scientific).substr(0, scientific.find('E'))) {
    if (c >= '0' && c <= '9') ++mantissaDigits;
  }
  if (SignificantDigits(fraction) < mantissaDigits) return scientific;
  std::string out = "0.";
  out += fraction;
  return out;
}

}  // namespace platform::xlsx::number_format
