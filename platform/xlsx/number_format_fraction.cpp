// Number sections with a fraction ("# ?/?", "?/16"): where its parts lie among the tokens, the
// numerator and denominator (a convergent of the stored value, or the fixed denominator), and
// their text aligned on the slash.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/xlsx/number_format_internal.h"

namespace platform::xlsx::number_format {
namespace {

// The last convergent p/q of the continued fraction of numerator/denominator with
// q <= maxDenominator. A spreadsheet takes no fraction between two convergents, even a closer
// one.
std::pair<int64_t, int64_t> Approximate(unsigned __int128 numerator, unsigned __int128 denominator,
                                        int64_t maxDenominator) {
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  unsigned __int128 a = numerator, b = denominator;
  while (b != 0) {
    unsigned __int128 term = a / b;
    if (q1 != 0 && term > static_cast<unsigned __int128>((maxDenominator - q0) / q1)) break;
    int64_t p2 = static_cast<int64_t>(term) * p1 + p0;
    int64_t q2 = static_cast<int64_t>(term) * q1 + q0;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    unsigned __int128 rest = a - term * b;
    a = b;
    b = rest;
  }
  return {p1, q1};
}

// The convergent of Approximate for a double in [0, 2^53), taken exactly as the double holds it
// (bits / 2^shift), not as its shortest decimal text: 0.3 is stored a little below 3/10, its
// continued fraction is [0; 3, 2, 1, ...] and so under "?/?" it shows 2/7, while 12.3, stored a
// little above, gives 1/3.
std::pair<int64_t, int64_t> ApproximateStored(double value, int64_t maxDenominator) {
  if (value == 0) return {0, 1};
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);  // in [0.5, 1)
  uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 53));
  int shift = 53 - exponent;
  while (shift > 0 && (bits & 1) == 0) {
    bits >>= 1;
    --shift;
  }
  // Below 2^-73 the term after the whole part is past any denominator shown.
  if (shift > 126) return {0, 1};
  return Approximate(bits, static_cast<unsigned __int128>(1) << shift, maxDenominator);
}

// A spreadsheet gives a fraction's denominator at most this many digits; placeholders past them
// show nothing.
constexpr size_t kMaxFractionDigits = 7;

bool IsBlankLiteral(const Token& token) {
  return token.kind == Kind::kLiteral && token.text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

std::optional<FractionLayout> FindFraction(const std::vector<Token>& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::kSlash) continue;
    size_t numeratorEnd = i;
    if (numeratorEnd > 0 && IsBlankLiteral(tokens[numeratorEnd - 1])) --numeratorEnd;
    size_t denominatorBegin = i + 1;
    if (denominatorBegin < tokens.size() && IsBlankLiteral(tokens[denominatorBegin])) {
      ++denominatorBegin;
    }
    if (numeratorEnd == 0 || tokens[numeratorEnd - 1].kind != Kind::kDigit ||
        denominatorBegin >= tokens.size()) {
      continue;
    }
    size_t denominatorEnd = denominatorBegin;
    if (tokens[denominatorBegin].kind == Kind::kDenominator) {
      ++denominatorEnd;
    } else {
      while (denominatorEnd < tokens.size() && tokens[denominatorEnd].kind == Kind::kDigit) {
        ++denominatorEnd;
      }
      if (denominatorEnd == denominatorBegin) continue;
    }
    size_t numeratorBegin = numeratorEnd;
    while (numeratorBegin > 0 && tokens[numeratorBegin - 1].kind == Kind::kDigit) --numeratorBegin;
    return FractionLayout{numeratorBegin, numeratorEnd, i, denominatorBegin, denominatorEnd};
  }
  return std::nullopt;
}

namespace {

// The placeholders of a fraction's whole part, numerator and denominator (at most
// kMaxFractionDigits of them), or the fixed denominator written in their place.
struct FractionPlaceholders {
  std::vector<char> whole;
  std::vector<char> numerator;
  std::vector<char> denominator;
  int64_t fixedDenominator = 0;  // 0 when the denominator has placeholders
};

// Empty for a fixed denominator of more than 9 digits.
std::optional<FractionPlaceholders> CollectPlaceholders(const std::vector<Token>& tokens,
                                                        const FractionLayout& layout) {
  FractionPlaceholders placeholders;
  for (size_t i = 0; i < layout.numeratorBegin; ++i) {
    if (tokens[i].kind == Kind::kDigit) placeholders.whole.push_back(tokens[i].placeholder);
  }
  for (size_t i = layout.numeratorBegin; i < layout.numeratorEnd; ++i) {
    placeholders.numerator.push_back(tokens[i].placeholder);
  }
  if (tokens[layout.denominatorBegin].kind == Kind::kDenominator) {
    const std::string& text = tokens[layout.denominatorBegin].text;
    if (text.size() > 9) return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), placeholders.fixedDenominator);
  } else {
    std::vector<char>& denominator = placeholders.denominator;
    for (size_t i = layout.denominatorBegin; i < layout.denominatorEnd; ++i) {
      denominator.push_back(tokens[i].placeholder);
    }
    denominator.resize(std::min(denominator.size(), kMaxFractionDigits));
  }
  return placeholders;
}

// The numbers a fraction shows: whole + numerator / denominator.
struct FractionParts {
  int64_t whole = 0;
  int64_t numerator = 0;
  int64_t denominator = 1;
};

// The value rounded to the fixed denominator on its 15 decimal digits; empty when the numerator
// would be too large for one.
std::optional<FractionParts> OverFixedDenominator(const Section& section, double magnitude,
                                                  Digits digits, bool hasWhole,
                                                  int64_t fixedDenominator) {
  Decimal decimal = ToDecimal(magnitude, digits);
  decimal.exponent += section.scale;
  const long length = static_cast<long>(decimal.digits.size());
  const long decimals = std::max(0L, length - decimal.exponent);
  unsigned __int128 digitsValue = 0;
  for (char c : decimal.digits) digitsValue = digitsValue * 10 + static_cast<unsigned>(c - '0');
  for (long k = length; k < decimal.exponent; ++k) digitsValue *= 10;  // below 10^15
  unsigned __int128 scale = 1;
  for (long k = 0; k < decimals && k < 38; ++k) scale *= 10;
  if (decimals >= 38) digitsValue = 0;  // below 10^-23: no fraction here can show it
  FractionParts parts;
  parts.whole = hasWhole ? static_cast<int64_t>(digitsValue / scale) : 0;
  const unsigned __int128 rest = hasWhole ? digitsValue % scale : digitsValue;
  const double restValue = static_cast<double>(rest) / static_cast<double>(scale);
  parts.denominator = fixedDenominator;
  if (restValue * static_cast<double>(parts.denominator) >= 9e15) return std::nullopt;
  parts.numerator =
      static_cast<int64_t>(std::llround(restValue * static_cast<double>(parts.denominator)));
  return parts;
}

// The last convergent of `value` (scaled) whose denominator fits `denominatorDigits`
// placeholders; empty when the numerator would be too large for one.
std::optional<FractionParts> OverConvergent(double value, bool hasWhole, size_t denominatorDigits) {
  FractionParts parts;
  const double wholePart = hasWhole ? std::floor(value) : 0;
  const double rest = value - wholePart;  // exact
  parts.whole = static_cast<int64_t>(wholePart);
  int64_t maxDenominator = 1;
  for (size_t k = 0; k < denominatorDigits; ++k) maxDenominator *= 10;
  maxDenominator = std::max<int64_t>(maxDenominator - 1, 1);
  if (rest * static_cast<double>(maxDenominator) >= 9e15) return std::nullopt;
  std::tie(parts.numerator, parts.denominator) = ApproximateStored(rest, maxDenominator);
  return parts;
}

// The numerator in its placeholders, padded on the left to the denominator's width only: a "#"
// of the numerator itself shows nothing.
std::string NumeratorText(const FractionPlaceholders& placeholders, const FractionParts& parts,
                          bool hasWhole) {
  // A zero numerator shows only without a whole part, as "0".
  std::string numeratorDigits =
      parts.numerator == 0 && hasWhole ? "" : std::to_string(parts.numerator);
  std::string numeratorText;
  for (const std::string& text : FillInteger(placeholders.numerator, numeratorDigits, false)) {
    numeratorText += text;
  }
  if (numeratorText.size() < placeholders.denominator.size()) {
    numeratorText.insert(0, placeholders.denominator.size() - numeratorText.size(), ' ');
  }
  return numeratorText;
}

// The tokens of `section` with the fraction `parts` in their places.
std::string LayOutFraction(const Section& section, const FractionLayout& layout,
                           const FractionPlaceholders& placeholders, const FractionParts& parts,
                           double magnitude, Digits digits) {
  const std::vector<Token>& tokens = section.tokens;
  const bool hasWhole = !placeholders.whole.empty();
  bool blankFraction = hasWhole && parts.numerator == 0;
  // A zero whole part shows only when the fraction is blank too, as "0".
  std::string wholeDigits =
      parts.whole != 0 || (hasWhole && parts.numerator == 0) ? std::to_string(parts.whole) : "";
  std::vector<std::string> wholeTexts =
      FillInteger(placeholders.whole, wholeDigits, section.grouping);
  // The denominator aligns left: placeholders left over after its digits are blanks on the right
  // (a zero there would read as another denominator), except "#", which is nothing.
  std::string denominatorText = std::to_string(parts.denominator);
  for (size_t k = denominatorText.size(); k < placeholders.denominator.size(); ++k) {
    if (placeholders.denominator[k] != '#') denominatorText.push_back(' ');
  }
  std::string out;
  size_t wholeAt = 0;
  for (size_t i = 0; i < layout.numeratorBegin; ++i) {
    const Token& token = tokens[i];
    if (token.kind == Kind::kDigit) {
      out += wholeTexts[wholeAt++];
    } else if (token.kind == Kind::kGeneral) {
      out += General(magnitude, digits);
    } else {
      out += token.text;
    }
  }
  std::string fraction = NumeratorText(placeholders, parts, hasWhole);
  for (size_t i = layout.numeratorEnd; i < layout.denominatorBegin; ++i) fraction += tokens[i].text;
  if (blankFraction) {
    const size_t denominatorWidth = placeholders.fixedDenominator > 0
                                        ? tokens[layout.denominatorBegin].text.size()
                                        : placeholders.denominator.size();
    out.append(fraction.size() + denominatorWidth, ' ');
  } else {
    out += fraction;
    out += denominatorText;
  }
  Fixed none;
  return out + RenderFixed(section, layout.denominatorEnd, tokens.size(), none, magnitude, digits);
}

}  // namespace

// Fractions: "# ?/?" takes the whole number apart, "?/?" alone shows an improper fraction; the
// denominator is the last convergent that fits its placeholders (at most 7 digits), or the fixed
// one written (?/16). The numerator's placeholders fill as integer ones do, and the numerator
// stands right-aligned in a field at least as wide as the denominator's placeholders, so that the
// slashes of a column line up. A whole number blanks the fraction, slash and
// denominator included; zero shows "0" in the whole part.
std::optional<std::string> RenderFraction(const Section& section, const FractionLayout& layout,
                                          double magnitude, Digits digits) {
  std::optional<FractionPlaceholders> placeholders = CollectPlaceholders(section.tokens, layout);
  if (!placeholders) return std::nullopt;
  const bool hasWhole = !placeholders->whole.empty();
  double value = magnitude * std::pow(10.0, static_cast<double>(section.scale));
  if (!std::isfinite(value) || value >= 1e15) return std::nullopt;
  std::optional<FractionParts> parts =
      placeholders->fixedDenominator > 0
          ? OverFixedDenominator(section, magnitude, digits, hasWhole,
                                 placeholders->fixedDenominator)
          : OverConvergent(value, hasWhole, placeholders->denominator.size());
  if (!parts) return std::nullopt;
  if (hasWhole && parts->numerator >= parts->denominator) {
    parts->whole += 1;
    parts->numerator = 0;
  }
  return LayOutFraction(section, layout, *placeholders, *parts, magnitude, digits);
}

}  // namespace platform::xlsx::number_format
