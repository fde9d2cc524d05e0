// The decimal digits of a value as a spreadsheet keeps them, 15 significant ones, taken from
// to_chars (the fast path) or from printf (the reference), and their rounding to a number of
// decimals.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "platform/xlsx/number_format_internal.h"

namespace platform::xlsx::number_format {
namespace {

// The digits and the exponent of a number written as "d[.ddd]e+XX" (printf's %e, to_chars'
// scientific form).
Decimal FromScientific(std::string_view text) {
  Decimal decimal;
  size_t e = text.find('e');
  decimal.digits.push_back(text[0]);
  if (e > 1) decimal.digits.append(text.substr(2, e - 2));
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  decimal.exponent = exponent + 1;
  while (!decimal.digits.empty() && decimal.digits.back() == '0') decimal.digits.pop_back();
  return decimal;
}

}  // namespace

Decimal ToDecimalByPrintf(double magnitude) {
  if (magnitude == 0 || !std::isfinite(magnitude)) return Decimal();
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(magnitude));
  return FromScientific(buffer);  // "d.dddddddddddddde+XX"
}

// The same digits as ToDecimalByPrintf: printf's "%.14e" and to_chars with precision 14 are both
// the exact value correctly rounded, and for a normal double (53 bits) a shortest representation
// of at most 15 digits lies closer to the value than half a unit of the 15th digit, so it is that
// rounding. A subnormal holds fewer bits, and its shortest digits can be another number.
Decimal ToDecimalFast(double magnitude) {
  if (magnitude == 0 || !std::isfinite(magnitude)) return Decimal();
  magnitude = std::fabs(magnitude);
  char buffer[40];
  char* end =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific).ptr;
  // buffer: "d[.ddd]e+XX"
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  // More than 15 digits, or a subnormal: the digits rounded to 15.
  if (text.find('e') > 16 || magnitude < std::numeric_limits<double>::min()) {
    end =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 14)
            .ptr;
    text = std::string_view(buffer, static_cast<size_t>(end - buffer));
  }
  return FromScientific(text);
}

Decimal ToDecimal(double magnitude, Digits digits) {
  return digits == Digits::kFast ? ToDecimalFast(magnitude) : ToDecimalByPrintf(magnitude);
}

// Rounds decimal x 10^shift half away from zero to `decimals` places.
Fixed RoundFixed(const Decimal& decimal, long shift, long decimals) {
  Fixed fixed;
  std::string digits = decimal.digits;
  long point = decimal.exponent + shift;  // how many of the digits are integer digits
  long keep = point + decimals;
  if (digits.empty() || keep < 0) digits.clear();
  if (keep >= 0 && keep < static_cast<long>(digits.size())) {
    bool up = digits[keep] >= '5';
    digits.resize(keep);
    if (up) {
      long i = keep - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i < 0) {
        digits.insert(digits.begin(), '1');
        ++point;
      } else {
        ++digits[i];
      }
    }
  }
  if (digits.find_first_not_of('0') == std::string::npos) {
    fixed.fraction.assign(decimals, '0');
    return fixed;
  }
  long length = static_cast<long>(digits.size());
  if (point > 0) {
    fixed.integer = digits.substr(0, std::min(point, length));
    if (point > length) fixed.integer.append(point - length, '0');
    if (length > point) fixed.fraction = digits.substr(point);
  } else {
    fixed.fraction.assign(-point, '0');
    fixed.fraction += digits;
  }
  fixed.fraction.resize(decimals, '0');
  return fixed;
}

std::string StripTrailingZeros(std::string text) {
  while (!text.empty() && text.back() == '0') text.pop_back();
  return text;
}

}  // namespace platform::xlsx::number_format
