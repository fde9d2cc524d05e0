// What the files of the number formats share (number_format*.cpp): the decimal digits of a value,
// a format code parsed into sections of tokens, and the renderer of each kind of section. For
// this module's own files only; everyone else uses number_format.h. Pure functions: what cannot
// be rendered comes back empty, and the caller shows General instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xlsx/date_names.h"

namespace platform::xlsx::number_format {

// ---------------------------------------------------------------------------------------------
// Decimal digits of a value, as the spreadsheet keeps them: 15 significant digits
// (number_format_digits.cpp).

// magnitude = 0.digits x 10^exponent; digits has no leading or trailing zeros, empty for zero.
struct Decimal {
  std::string digits;
  long exponent = 0;
};

// Where the digits come from. kFast takes the shortest round-trip digits when they are 15 or
// fewer (rounding the value to 15 digits gives those same digits then) and lets General shortcut
// the plain cases; kPrintf takes every digit from printf and never shortcuts, the reference that
// the tests hold the fast path to.
enum class Digits { kFast, kPrintf };

Decimal ToDecimalByPrintf(double magnitude);
Decimal ToDecimalFast(double magnitude);
Decimal ToDecimal(double magnitude, Digits digits);

// A value rounded to a number of decimals: integer digits ("" when the integer part is zero) and
// exactly that many fraction digits.
struct Fixed {
  std::string integer;
  std::string fraction;
  bool IsZero() const {
    return integer.empty() && fraction.find_first_not_of('0') == std::string::npos;
  }
};

// Rounds decimal x 10^shift half away from zero to `decimals` places.
Fixed RoundFixed(const Decimal& decimal, long shift, long decimals);

std::string StripTrailingZeros(std::string text);

// ---------------------------------------------------------------------------------------------
// General (number_format_general.cpp): the text of a magnitude (not negative) under General.

std::string General(double magnitude, Digits digits);

// ---------------------------------------------------------------------------------------------
// Format codes: sections of tokens (number_format_code.cpp).

enum class Kind {
  kLiteral,      // text shown as it is
  kDigit,        // 0 # ?  (placeholder)
  kPoint,        // .
  kComma,        // , before it is resolved into grouping, scaling or a literal
  kPercent,      // %
  kExponent,     // E+ E- (placeholder is the sign character)
  kSlash,        // / of a fraction
  kDenominator,  // fixed denominator digits after a slash: ?/16
  kGeneral,      // General (or @): the value as General
  kYear,
  kMonth,
  kMinute,
  kDay,
  kHour,
  kSecond,
  kSubsecond,  // .0 .00 .000 after seconds
  kElapsedHour,
  kElapsedMinute,
  kElapsedSecond,
  kEraYear,       // e: the year of the era, which in the Gregorian calendar is the year
  kBuddhistYear,  // b bb (two digits), bbbb: the year plus 543
  kAmPm,  // AM/PM (any letter case) as "AM/PM", A/P as written, 上午/下午: the two forms in text
};

struct Token {
  Kind kind;
  std::string text;      // what a literal shows; AM/PM forms; denominator digits
  char placeholder = 0;  // 0 # ? for digits, + - for exponents
  int count = 0;         // letters of a date or time part, digits of a subsecond part
};

struct Condition {
  enum class Op { kLess, kLessEqual, kGreater, kGreaterEqual, kEqual, kNotEqual } op;
  double bound;
  bool Holds(double value) const {
    switch (op) {
      case Op::kLess:
        return value < bound;
      case Op::kLessEqual:
        return value <= bound;
      case Op::kGreater:
        return value > bound;
      case Op::kGreaterEqual:
        return value >= bound;
      case Op::kEqual:
        return value == bound;
      case Op::kNotEqual:
        return value != bound;
    }
    return false;
  }
};

struct Section {
  std::vector<Token> tokens;
  std::optional<Condition> condition;
  bool isText = false;  // holds "@": serves text, not numbers
  bool isDate = false;
  bool showsNumber = false;  // has a digit placeholder or General: only then a minus is shown
  bool hijri = false;        // B2: dates in the Hijri calendar (B1 is the Gregorian default)
  bool grouping = false;
  const DateNames* names = &EnglishDateNames();
  const char* systemCode = nullptr;  // [$-F800] and [$-F400]: the system's format replaces this one
  long scale = 0;                    // power of ten from % (+2 each) and trailing commas (-3 each)
};

// The sections of `code`, at most four, each resolved as a date or a number section.
std::vector<Section> Parse(std::string_view code);

// The bytes of the UTF-8 character at `at` of `code`, cut at its end.
size_t CharLength(std::string_view code, size_t at);

// ---------------------------------------------------------------------------------------------
// Number sections (number_format_fixed.cpp and number_format_fraction.cpp). `magnitude` is the
// value without its sign; empty results show as General.

std::optional<std::string> RenderNumber(const Section& section, double magnitude, Digits digits);

// The text of each integer placeholder, left to right, for `digits`.
std::vector<std::string> FillInteger(const std::vector<char>& placeholders,
                                     const std::string& digits, bool grouping);

// Tokens [begin, end) of `section` with `fixed` in their placeholders.
std::string RenderFixed(const Section& section, size_t begin, size_t end, const Fixed& fixed,
                        double magnitude, Digits digits);

// Where the parts of a fraction lie in a section's tokens: [numeratorBegin, numeratorEnd) are its
// placeholders, then blanks, the slash at slashAt, blanks, and the denominator's placeholders or
// fixed digits in [denominatorBegin, denominatorEnd).
struct FractionLayout {
  size_t numeratorBegin, numeratorEnd, slashAt, denominatorBegin, denominatorEnd;
};

// The first fraction of `tokens`, if they hold one.
std::optional<FractionLayout> FindFraction(const std::vector<Token>& tokens);

std::optional<std::string> RenderFraction(const Section& section, const FractionLayout& layout,
                                          double magnitude, Digits digits);

// ---------------------------------------------------------------------------------------------
// Date sections (number_format_date.cpp): empty for a serial outside the days a spreadsheet
// shows.

std::optional<std::string> RenderDate(const Section& section, double serial, bool date1904);

// ---------------------------------------------------------------------------------------------
// Built-in formats (number_format_builtin.cpp): the code of a built-in id, "" for an unknown one.

std::string_view BuiltinCode(int numFmtId);

}  // namespace platform::xlsx::number_format
