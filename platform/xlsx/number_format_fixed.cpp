// Number sections in fixed-point and scientific notation: the digits rounded to the section's
// decimals, placed in its placeholders with grouping, scaling and the exponent; a section with a
// fraction goes to number_format_fraction.cpp.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/xlsx/number_format_internal.h"

namespace platform::xlsx::number_format {

// The text of each integer placeholder, left to right: digits fill from the right, a zero shows
// as 0 for "0", a blank for "?" and nothing for "#"; the leftmost takes the digits left over.
// With grouping a comma follows every third digit from the right.
std::vector<std::string> FillInteger(const std::vector<char>& placeholders,
                                     const std::string& digits, bool grouping) {
  std::vector<std::string> texts(placeholders.size());
  long count = static_cast<long>(placeholders.size());
  long length = static_cast<long>(digits.size());
  auto put = [&](std::string& text, char c, long position) {
    text.push_back(c);
    if (grouping && position > 0 && position % 3 == 0) text.push_back(c == ' ' ? ' ' : ',');
  };
  for (long k = 0; k < count; ++k) {
    long position = count - 1 - k;  // from the right, 0 for units
    std::string& text = texts[k];
    if (k == 0) {
      for (long extra = 0; extra < length - count; ++extra) {
        put(text, digits[extra], length - 1 - extra);
      }
    }
    if (position < length) {
      put(text, digits[length - 1 - position], position);
    } else if (placeholders[k] == '0') {
      put(text, '0', position);
    } else if (placeholders[k] == '?') {
      put(text, ' ', position);
    }
  }
  return texts;
}

namespace {

// Fraction placeholders left to right, one digit each. A zero with no other digit after it is a
// trailing zero: "0" shows it, "#" shows nothing and "?" a blank, even when a "0" follows, so
// "#.#0" shows 1 as "1.0" and "#.?00" as "1. 00".
std::vector<std::string> FillFraction(const std::vector<char>& placeholders,
                                      const std::string& digits) {
  std::vector<std::string> texts(placeholders.size());
  const size_t significant = digits.find_last_not_of('0') + 1;  // 0 when all are zeros
  for (size_t k = 0; k < placeholders.size(); ++k) {
    if (k < significant || placeholders[k] == '0') {
      texts[k].push_back(digits[k]);
    } else if (placeholders[k] == '?') {
      texts[k].push_back(' ');
    }
  }
  return texts;
}

}  // namespace

// Renders tokens[begin, end) as a fixed-point number: placeholders before the first point take
// the integer digits, those after it the fraction digits.
std::string RenderFixed(const Section& section, size_t begin, size_t end, const Fixed& fixed,
                        double magnitude, Digits digits) {
  const std::vector<Token>& tokens = section.tokens;
  size_t point = end;
  std::vector<char> integer;
  std::vector<char> fraction;
  for (size_t i = begin; i < end; ++i) {
    if (tokens[i].kind == Kind::kPoint && point == end) point = i;
    if (tokens[i].kind != Kind::kDigit) continue;
    (point == end ? integer : fraction).push_back(tokens[i].placeholder);
  }
  std::vector<std::string> integerTexts = FillInteger(integer, fixed.integer, section.grouping);
  std::string fractionDigits = fixed.fraction;
  fractionDigits.resize(fraction.size(), '0');
  std::vector<std::string> fractionTexts = FillFraction(fraction, fractionDigits);
  std::string out;
  size_t integerAt = 0;
  size_t fractionAt = 0;
  for (size_t i = begin; i < end; ++i) {
    const Token& token = tokens[i];
    if (token.kind == Kind::kDigit) {
      out += i < point ? integerTexts[integerAt++] : fractionTexts[fractionAt++];
    } else if (token.kind == Kind::kGeneral) {
      out += General(magnitude, digits);
    } else {
      if (i == point && integer.empty()) out += fixed.integer;
      out += token.text;
    }
  }
  return out;
}

namespace {

std::string RenderPlain(const Section& section, double magnitude, Digits digits) {
  long decimals = 0;
  bool afterPoint = false;
  for (const Token& token : section.tokens) {
    if (token.kind == Kind::kPoint) afterPoint = true;
    if (token.kind == Kind::kDigit && afterPoint) ++decimals;
  }
  Fixed fixed = RoundFixed(ToDecimal(magnitude, digits), section.scale, decimals);
  return RenderFixed(section, 0, section.tokens.size(), fixed, magnitude, digits);
}

// Scientific: the exponent is a multiple of the mantissa's integer placeholders, so "0.00E+00"
// shows one integer digit and "##0.0E+0" is engineering notation (12.3E+3); with none (".0E+0")
// the mantissa is below 1.
std::string RenderScientific(const Section& section, size_t exponentAt, double magnitude,
                             Digits digits) {
  const std::vector<Token>& tokens = section.tokens;
  long integerCount = 0;
  long decimals = 0;
  bool afterPoint = false;
  for (size_t i = 0; i < exponentAt; ++i) {
    if (tokens[i].kind == Kind::kPoint) afterPoint = true;
    if (tokens[i].kind != Kind::kDigit) continue;
    if (afterPoint) {
      ++decimals;
    } else {
      ++integerCount;
    }
  }
  Decimal decimal = ToDecimal(magnitude, digits);
  decimal.exponent += section.scale;
  long exponent = 0;
  Fixed mantissa = RoundFixed(decimal, 0, decimals);
  if (!decimal.digits.empty()) {
    long leading = decimal.exponent - 1;  // magnitude is in [10^leading, 10^(leading+1))
    for (int pass = 0; pass < 3; ++pass) {
      if (integerCount == 0) {
        exponent = leading + 1;
      } else {
        exponent = leading >= 0 ? leading / integerCount * integerCount
                                : -((-leading + integerCount - 1) / integerCount) * integerCount;
      }
      mantissa = RoundFixed(decimal, -exponent, decimals);
      if (static_cast<long>(mantissa.integer.size()) <= integerCount) break;
      ++leading;  // rounding carried into a new digit: 9.995 shown as 1.00E+01
    }
  }
  std::string out = RenderFixed(section, 0, exponentAt, mantissa, magnitude, digits);
  const Token& mark = tokens[exponentAt];
  out += mark.text.substr(0, 1);
  if (exponent < 0) {
    out += '-';
  } else if (mark.placeholder == '+') {
    out += '+';
  }
  size_t end = exponentAt + 1;
  std::vector<char> placeholders;
  while (end < tokens.size() && tokens[end].kind == Kind::kDigit) {
    placeholders.push_back(tokens[end++].placeholder);
  }
  std::string exponentDigits = std::to_string(std::labs(exponent));
  if (exponentDigits == "0") exponentDigits.clear();
  std::string shown;
  for (const std::string& text : FillInteger(placeholders, exponentDigits, false)) shown += text;
  out += shown.empty() ? "0" : shown;
  Fixed none;
  return out + RenderFixed(section, end, tokens.size(), none, magnitude, digits);
}

}  // namespace

std::optional<std::string> RenderNumber(const Section& section, double magnitude, Digits digits) {
  const std::vector<Token>& tokens = section.tokens;
  if (std::optional<FractionLayout> layout = FindFraction(tokens)) {
    return RenderFraction(section, *layout, magnitude, digits);
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::kExponent && i + 1 < tokens.size() &&
        tokens[i + 1].kind == Kind::kDigit) {
      return RenderScientific(section, i, magnitude, digits);
    }
  }
  return RenderPlain(section, magnitude, digits);
}

}  // namespace platform::xlsx::number_format
