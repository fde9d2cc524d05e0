#include "platform/xlsx/number_format.h"

#include "platform/xlsx/date_names.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::xlsx {
namespace {

// ---------------------------------------------------------------------------------------------
// Decimal digits of a value, as the spreadsheet keeps them: 15 significant digits.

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
  char* end = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                            std::chars_format::scientific).ptr;
  // buffer: "d[.ddd]e+XX"
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  // More than 15 digits, or a subnormal: the digits rounded to 15.
  if (text.find('e') > 16 || magnitude < std::numeric_limits<double>::min()) {
    end = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific,
                        14).ptr;
    text = std::string_view(buffer, static_cast<size_t>(end - buffer));
  }
  return FromScientific(text);
}

Decimal ToDecimal(double magnitude, Digits digits) {
  return digits == Digits::kFast ? ToDecimalFast(magnitude) : ToDecimalByPrintf(magnitude);
}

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

// ---------------------------------------------------------------------------------------------
// General.
//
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

// ---------------------------------------------------------------------------------------------
// Format codes: sections of tokens.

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
  long scale = 0;  // power of ten from % (+2 each) and trailing commas (-3 each)
};

constexpr size_t kMaxSections = 4;
// Bounds the digits a code can ask for through % and trailing commas.
constexpr long kMaxScale = 10000;

size_t CharLength(std::string_view code, size_t at) {
  unsigned char lead = static_cast<unsigned char>(code[at]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, code.size() - at);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void AddLiteral(Section& section, std::string_view text) {
  if (text.empty()) return;
  if (!section.tokens.empty() && section.tokens.back().kind == Kind::kLiteral) {
    section.tokens.back().text += text;
  } else {
    section.tokens.push_back({Kind::kLiteral, std::string(text)});
  }
}

std::optional<Condition> ParseCondition(std::string_view text) {
  using Op = Condition::Op;
  Op op;
  size_t length = 1;
  if (text.starts_with("<=") || text.starts_with("=<")) {
    op = Op::kLessEqual, length = 2;
  } else if (text.starts_with(">=") || text.starts_with("=>")) {
    op = Op::kGreaterEqual, length = 2;
  } else if (text.starts_with("<>")) {
    op = Op::kNotEqual, length = 2;
  } else if (text.starts_with("<")) {
    op = Op::kLess;
  } else if (text.starts_with(">")) {
    op = Op::kGreater;
  } else if (text.starts_with("=")) {
    op = Op::kEqual;
  } else {
    return std::nullopt;
  }
  text.remove_prefix(length);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double bound = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bound);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(bound)) {
    return std::nullopt;
  }
  return Condition{op, bound};
}

// The system's long date and time formats, those of an English (United States) system.
constexpr const char* kSystemLongDate = "dddd, mmmm d, yyyy";
constexpr const char* kSystemTime = "h:mm:ss AM/PM";

// The hexadecimal locale id after the dash of [$€-407], if it is one.
std::optional<uint32_t> ParseLocaleId(std::string_view text) {
  uint32_t id = 0;
  if (text.empty() || text.size() > 8) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// Square brackets: colours and unknown tags are dropped, a condition is kept, [$€-407] shows its
// currency text and takes the locale's month and day names, [$-F800] and [$-F400] stand for the
// system's long date and time, [h] [mm] [ss] are elapsed time.
void AddBracket(Section& section, std::string_view content) {
  if (content.empty()) return;
  if (content.front() == '$') {
    std::string_view currency = content.substr(1);
    size_t dash = currency.find('-');
    if (dash != std::string_view::npos) {
      if (std::optional<uint32_t> locale = ParseLocaleId(currency.substr(dash + 1))) {
        if (*locale == 0xF800) section.systemCode = kSystemLongDate;
        if (*locale == 0xF400) section.systemCode = kSystemTime;
        section.names = &DateNamesFor(*locale);
      }
      currency = currency.substr(0, dash);
    }
    AddLiteral(section, currency);
    return;
  }
  if (content.front() == '<' || content.front() == '>' || content.front() == '=') {
    if (!section.condition) section.condition = ParseCondition(content);
    return;
  }
  char letter = Lower(content.front());
  if (letter == 'h' || letter == 'm' || letter == 's') {
    for (char c : content) {
      if (Lower(c) != letter) return;
    }
    Kind kind = letter == 'h'   ? Kind::kElapsedHour
                : letter == 'm' ? Kind::kElapsedMinute
                                : Kind::kElapsedSecond;
    section.tokens.push_back({kind, "", 0, static_cast<int>(std::min<size_t>(content.size(), 64))});
  }
}

constexpr std::string_view kChineseAmPm = "\xE4\xB8\x8A\xE5\x8D\x88/\xE4\xB8\x8B\xE5\x8D\x88";

std::vector<Section> Tokenize(std::string_view code) {
  std::vector<Section> sections(1);
  size_t lastClose = code.rfind(']');  // past it a "[" is text, found without a search
  size_t i = 0;
  while (i < code.size()) {
    Section& section = sections.back();
    char c = code[i];
    if (c == ';') {
      if (sections.size() == kMaxSections) break;
      sections.emplace_back();
      ++i;
    } else if (c == '"') {
      size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) close = code.size();
      AddLiteral(section, code.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
      if (i >= code.size()) break;
      size_t length = CharLength(code, i);
      if (c == '\\') AddLiteral(section, code.substr(i, length));
      if (c == '_') AddLiteral(section, " ");
      // A fill repeats its character across the column's free width: nothing is left of it here.
      i += length;
    } else if (c == '[') {
      size_t close = lastClose == std::string_view::npos || lastClose < i ? std::string_view::npos
                                                                          : code.find(']', i + 1);
      if (close == std::string_view::npos) {
        AddLiteral(section, "[");
        ++i;
      } else {
        AddBracket(section, code.substr(i + 1, close - i - 1));
        i = close + 1;
      }
    } else if (StartsWithNoCase(code.substr(i), "general")) {
      section.tokens.push_back({Kind::kGeneral, ""});
      i += 7;
    } else if (c == '@') {
      section.tokens.push_back({Kind::kGeneral, ""});
      section.isText = true;
      ++i;
    } else if (StartsWithNoCase(code.substr(i), "am/pm")) {
      section.tokens.push_back({Kind::kAmPm, "AM/PM", 0, 5});  // "am/pm" shows "PM" too
      i += 5;
    } else if (code.substr(i).starts_with(kChineseAmPm)) {
      section.tokens.push_back({Kind::kAmPm, std::string(kChineseAmPm), 0, 5});
      i += kChineseAmPm.size();
    } else if (StartsWithNoCase(code.substr(i), "a/p")) {
      section.tokens.push_back({Kind::kAmPm, std::string(code.substr(i, 3)), 0, 3});
      i += 3;
    } else if (c == '0' || c == '#' || c == '?') {
      section.tokens.push_back({Kind::kDigit, std::string(1, c), c});
      ++i;
    } else if (c == '.') {
      section.tokens.push_back({Kind::kPoint, "."});
      ++i;
    } else if (c == ',') {
      section.tokens.push_back({Kind::kComma, ","});
      ++i;
    } else if (c == '%') {
      section.tokens.push_back({Kind::kPercent, "%"});
      ++i;
    } else if ((c == 'E' || c == 'e') && i + 1 < code.size() &&
               (code[i + 1] == '+' || code[i + 1] == '-')) {
      section.tokens.push_back({Kind::kExponent, std::string(code.substr(i, 2)), code[i + 1]});
      i += 2;
    } else if (c == '/') {
      section.tokens.push_back({Kind::kSlash, "/"});
      ++i;
      // A fixed denominator, after blanks if any: "?/16", "? / 16".
      size_t digitsAt = i;
      while (digitsAt < code.size() && code[digitsAt] == ' ') ++digitsAt;
      size_t end = digitsAt;
      while (end < code.size() && code[end] >= '0' && code[end] <= '9') ++end;
      if (end > digitsAt && code[digitsAt] != '0') {
        AddLiteral(section, code.substr(i, digitsAt - i));
        section.tokens.push_back(
            {Kind::kDenominator, std::string(code.substr(digitsAt, end - digitsAt))});
        i = end;
      }
    } else if ((c == 'B' || c == 'b') && i + 1 < code.size() &&
               (code[i + 1] == '1' || code[i + 1] == '2')) {
      section.hijri = code[i + 1] == '2';
      i += 2;
    } else if (std::string_view("ymdhsebYMDHSEB").find(c) != std::string_view::npos) {
      char letter = Lower(c);
      size_t end = i;
      while (end < code.size() && Lower(code[end]) == letter) ++end;
      Kind kind = letter == 'y'   ? Kind::kYear
                  : letter == 'm' ? Kind::kMonth
                  : letter == 'd' ? Kind::kDay
                  : letter == 'h' ? Kind::kHour
                  : letter == 'e' ? Kind::kEraYear
                  : letter == 'b' ? Kind::kBuddhistYear
                                  : Kind::kSecond;
      section.tokens.push_back({kind, "", 0, static_cast<int>(std::min<size_t>(end - i, 64))});
      i = end;
    } else {
      size_t length = CharLength(code, i);
      AddLiteral(section, code.substr(i, length));
      i += length;
    }
  }
  return sections;
}

bool IsDatePart(Kind kind) {
  switch (kind) {
    case Kind::kYear:
    case Kind::kMonth:
    case Kind::kMinute:
    case Kind::kDay:
    case Kind::kHour:
    case Kind::kSecond:
    case Kind::kElapsedHour:
    case Kind::kElapsedMinute:
    case Kind::kElapsedSecond:
    case Kind::kEraYear:
    case Kind::kBuddhistYear:
    case Kind::kAmPm:
      return true;
    default:
      return false;
  }
}

// Date sections: "m" and "mm" are minutes right after an hour or right before a second (with
// only literals between); ".0" after seconds is a fraction of a second; "e+" and "e-" are the
// era's year and a sign; number signs are text.
void ResolveDate(Section& section) {
  std::vector<Token>& tokens = section.tokens;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::kMonth || tokens[i].count > 2) continue;
    bool minute = false;
    for (size_t j = i; j-- > 0;) {
      if (!IsDatePart(tokens[j].kind)) continue;
      minute = tokens[j].kind == Kind::kHour || tokens[j].kind == Kind::kElapsedHour;
      break;
    }
    for (size_t j = i + 1; !minute && j < tokens.size(); ++j) {
      if (!IsDatePart(tokens[j].kind)) continue;
      minute = tokens[j].kind == Kind::kSecond || tokens[j].kind == Kind::kElapsedSecond;
      break;
    }
    if (minute) tokens[i].kind = Kind::kMinute;
  }
  std::vector<Token> resolved;
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& token = tokens[i];
    if (token.kind == Kind::kPoint && i + 1 < tokens.size() && tokens[i + 1].kind == Kind::kDigit &&
        tokens[i + 1].placeholder == '0') {
      int count = 0;
      while (i + 1 < tokens.size() && tokens[i + 1].kind == Kind::kDigit &&
             tokens[i + 1].placeholder == '0') {
        ++count;
        ++i;
      }
      resolved.push_back({Kind::kSubsecond, "", 0, count});
      continue;
    }
    if (token.kind == Kind::kExponent) {  // "e-mm": the era's year and a dash
      resolved.push_back({Kind::kEraYear, "", 0, 1});
      resolved.push_back({Kind::kLiteral, token.text.substr(1)});
      continue;
    }
    if (!IsDatePart(token.kind)) {
      std::string text = token.kind == Kind::kGeneral ? "" : token.text;
      if (!resolved.empty() && resolved.back().kind == Kind::kLiteral) {
        resolved.back().text += text;
      } else {
        resolved.push_back({Kind::kLiteral, text});
      }
      continue;
    }
    resolved.push_back(std::move(token));
  }
  tokens = std::move(resolved);
}

// Number sections: a comma between digit placeholders turns on grouping, commas right after the
// last placeholder divide by 1000 each, any other comma is text.
void ResolveNumber(Section& section) {
  std::vector<Token>& tokens = section.tokens;
  long percents = 0;
  long thousands = 0;
  for (size_t i = 0; i < tokens.size();) {
    if (tokens[i].kind == Kind::kPercent) ++percents;
    if (tokens[i].kind != Kind::kComma) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < tokens.size() && tokens[end].kind == Kind::kComma) ++end;
    bool digitBefore =
        i > 0 && (tokens[i - 1].kind == Kind::kDigit || tokens[i - 1].kind == Kind::kPoint);
    bool digitAfter = end < tokens.size() && tokens[end].kind == Kind::kDigit;
    for (; i < end; ++i) {
      if (digitBefore && !digitAfter) {
        ++thousands;
        tokens[i].text.clear();
      } else if (digitBefore && digitAfter) {
        section.grouping = true;
        tokens[i].text.clear();
      } else {
        tokens[i].kind = Kind::kLiteral;
      }
    }
  }
  section.scale = std::clamp(2 * percents - 3 * thousands, -kMaxScale, kMaxScale);
}

std::vector<Section> Parse(std::string_view code) {
  std::vector<Section> sections = Tokenize(code);
  for (Section& section : sections) {
    // The system's format shows whatever the code after [$-F800] says.
    if (section.systemCode != nullptr) section.tokens = Tokenize(section.systemCode)[0].tokens;
    for (const Token& token : section.tokens) {
      if (IsDatePart(token.kind)) section.isDate = true;
      if (token.kind == Kind::kDigit || token.kind == Kind::kGeneral) section.showsNumber = true;
    }
    if (section.isDate) {
      ResolveDate(section);
    } else {
      ResolveNumber(section);
    }
  }
  return sections;
}

// ---------------------------------------------------------------------------------------------
// Numbers.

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

// Where the parts of a fraction lie in a section's tokens: [numeratorBegin, numeratorEnd) are its
// placeholders, then blanks, the slash at slashAt, blanks, and the denominator's placeholders or
// fixed digits in [denominatorBegin, denominatorEnd).
struct FractionLayout {
  size_t numeratorBegin, numeratorEnd, slashAt, denominatorBegin, denominatorEnd;
};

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

// Fractions: "# ?/?" takes the whole number apart, "?/?" alone shows an improper fraction; the
// denominator is the last convergent that fits its placeholders (at most 7 digits), or the fixed
// one written (?/16). The numerator's placeholders fill as integer ones do, and the numerator
// stands right-aligned in a field at least as wide as the denominator's placeholders, so that the
// slashes of a column line up. A whole number blanks the fraction, slash and
// denominator included; zero shows "0" in the whole part.
std::optional<std::string> RenderFraction(const Section& section, const FractionLayout& layout,
                                          double magnitude, Digits digits) {
  const std::vector<Token>& tokens = section.tokens;
  std::vector<char> wholePlaceholders;
  for (size_t i = 0; i < layout.numeratorBegin; ++i) {
    if (tokens[i].kind == Kind::kDigit) wholePlaceholders.push_back(tokens[i].placeholder);
  }
  std::vector<char> numeratorPlaceholders;
  for (size_t i = layout.numeratorBegin; i < layout.numeratorEnd; ++i) {
    numeratorPlaceholders.push_back(tokens[i].placeholder);
  }
  std::vector<char> denominatorPlaceholders;
  int64_t fixedDenominator = 0;
  if (tokens[layout.denominatorBegin].kind == Kind::kDenominator) {
    const std::string& text = tokens[layout.denominatorBegin].text;
    if (text.size() > 9) return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), fixedDenominator);
  } else {
    for (size_t i = layout.denominatorBegin; i < layout.denominatorEnd; ++i) {
      denominatorPlaceholders.push_back(tokens[i].placeholder);
    }
    denominatorPlaceholders.resize(std::min(denominatorPlaceholders.size(), kMaxFractionDigits));
  }
  bool hasWhole = !wholePlaceholders.empty();
  double value = magnitude * std::pow(10.0, static_cast<double>(section.scale));
  if (!std::isfinite(value) || value >= 1e15) return std::nullopt;
  int64_t whole = 0;
  int64_t numerator = 0;
  int64_t denominator = 1;
  if (fixedDenominator > 0) {
    // Rounded to the fixed denominator on the value's 15 decimal digits.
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
    whole = hasWhole ? static_cast<int64_t>(digitsValue / scale) : 0;
    const unsigned __int128 rest = hasWhole ? digitsValue % scale : digitsValue;
    const double restValue = static_cast<double>(rest) / static_cast<double>(scale);
    denominator = fixedDenominator;
    if (restValue * static_cast<double>(denominator) >= 9e15) return std::nullopt;
    numerator = static_cast<int64_t>(std::llround(restValue * static_cast<double>(denominator)));
  } else {
    const double wholePart = hasWhole ? std::floor(value) : 0;
    const double rest = value - wholePart;  // exact
    whole = static_cast<int64_t>(wholePart);
    int64_t maxDenominator = 1;
    for (size_t k = 0; k < denominatorPlaceholders.size(); ++k) maxDenominator *= 10;
    maxDenominator = std::max<int64_t>(maxDenominator - 1, 1);
    if (rest * static_cast<double>(maxDenominator) >= 9e15) return std::nullopt;
    std::tie(numerator, denominator) = ApproximateStored(rest, maxDenominator);
  }
  if (hasWhole && numerator >= denominator) {
    whole += 1;
    numerator = 0;
  }
  bool blankFraction = hasWhole && numerator == 0;
  std::string wholeDigits = whole == 0 ? "" : std::to_string(whole);
  if (hasWhole && wholeDigits.empty() && numerator == 0) wholeDigits = "0";
  std::vector<std::string> wholeTexts =
      FillInteger(wholePlaceholders, wholeDigits, section.grouping);
  std::string numeratorDigits = numerator == 0 && hasWhole ? "" : std::to_string(numerator);
  if (numeratorDigits.empty() && !hasWhole) numeratorDigits = "0";
  std::string numeratorText;
  for (const std::string& text : FillInteger(numeratorPlaceholders, numeratorDigits, false)) {
    numeratorText += text;
  }
  // Padded to the denominator's width only: a "#" of the numerator itself shows nothing.
  if (numeratorText.size() < denominatorPlaceholders.size()) {
    numeratorText.insert(0, denominatorPlaceholders.size() - numeratorText.size(), ' ');
  }
  // The denominator aligns left: placeholders left over after its digits are blanks on the right
  // (a zero there would read as another denominator), except "#", which is nothing.
  std::string denominatorText = std::to_string(denominator);
  for (size_t k = denominatorText.size(); k < denominatorPlaceholders.size(); ++k) {
    if (denominatorPlaceholders[k] != '#') denominatorText.push_back(' ');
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
  std::string fraction = numeratorText;
  for (size_t i = layout.numeratorEnd; i < layout.denominatorBegin; ++i) fraction += tokens[i].text;
  if (blankFraction) {
    const size_t denominatorWidth = fixedDenominator > 0
                                        ? tokens[layout.denominatorBegin].text.size()
                                        : denominatorPlaceholders.size();
    out.append(fraction.size() + denominatorWidth, ' ');
  } else {
    out += fraction;
    out += denominatorText;
  }
  Fixed none;
  return out + RenderFixed(section, layout.denominatorEnd, tokens.size(), none, magnitude, digits);
}

std::optional<std::string> RenderNumber(const Section& section, double magnitude,
                                        Digits digits) {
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

// ---------------------------------------------------------------------------------------------
// Dates and times.

// Months of the Hijri calendar (B2), as an Arabic system names them.
constexpr std::array<const char*, 12> kHijriMonths = {
    "\xD9\x85\xD8\xAD\xD8\xB1\xD9\x85",
    "\xD8\xB5\xD9\x81\xD8\xB1",
    "\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xB9 \xD8\xA7\xD9\x84\xD8\xA3\xD9\x88\xD9\x84",
    "\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xB9 \xD8\xA7\xD9\x84\xD8\xAB\xD8\xA7\xD9\x86\xD9\x8A",
    "\xD8\xAC\xD9\x85\xD8\xA7\xD8\xAF\xD9\x89 \xD8\xA7\xD9\x84\xD8\xA3\xD9\x88\xD9\x84\xD9\x89",
    "\xD8\xAC\xD9\x85\xD8\xA7\xD8\xAF\xD9\x89 \xD8\xA7\xD9\x84\xD8\xA2\xD8\xAE\xD8\xB1\xD8\xA9",
    "\xD8\xB1\xD8\xAC\xD8\xA8",
    "\xD8\xB4\xD8\xB9\xD8\xA8\xD8\xA7\xD9\x86",
    "\xD8\xB1\xD9\x85\xD8\xB6\xD8\xA7\xD9\x86",
    "\xD8\xB4\xD9\x88\xD8\xA7\xD9\x84",
    "\xD8\xB0\xD9\x88 \xD8\xA7\xD9\x84\xD9\x82\xD8\xB9\xD8\xAF\xD8\xA9",
    "\xD8\xB0\xD9\x88 \xD8\xA7\xD9\x84\xD8\xAD\xD8\xAC\xD8\xA9"};
// 9999-12-31, the last day a spreadsheet shows, in the 1900 system.
constexpr int64_t kLastSerial1900 = 2958465;
// Days from 1900-01-00 (serial 0 of the 1900 system) to 1904-01-01 (serial 0 of the 1904 one).
constexpr int64_t kSerial1904Offset = 1462;

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// The proleptic Gregorian date `days` after 1970-01-01.
CivilDate FromUnixDays(int64_t days) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t shifted = (5 * dayOfYear + 2) / 153;
  int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Serial day (1900 system) to its date, with the 1900-02-29 that spreadsheets count at 60 and
// 1900-01-00 at 0.
CivilDate FromSerial1900(int64_t serial) {
  if (serial == 0) return {1900, 1, 0};
  if (serial == 60) return {1900, 2, 29};
  // 1899-12-31 is 25568 days before 1970-01-01; after the fictitious day one less.
  return FromUnixDays(serial - (serial < 60 ? 25568 : 25569));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The Hijri date (B2) `days` after 1970-01-01, in the arithmetic calendar: 30-year cycles with
// leap years 2, 5, 7, 10, 13, 16, 18, 21, 24, 26 and 29, from the astronomical epoch (1 Muharram
// 1 is 622-07-15 of the Julian calendar, a day before the civil epoch), as a spreadsheet counts
// it: 1902-09-26 is 23 Jumada al-Akhirah 1320. A system set to an observed calendar can differ by
// a day.
CivilDate HijriFromUnixDays(int64_t days) {
  constexpr int64_t kEpoch = -492149;
  const int64_t elapsed = days - kEpoch;
  auto monthStart = [](int64_t year, int64_t month) {
    return 29 * (month - 1) + (6 * month - 1) / 11 + (year - 1) * 354 + FloorDiv(3 + 11 * year, 30);
  };
  const int64_t year = FloorDiv(30 * elapsed + 10646, 10631);
  const int64_t month = FloorDiv(11 * (elapsed - monthStart(year, 1)) + 330, 325);
  return {year, static_cast<int>(month), static_cast<int>(elapsed - monthStart(year, month) + 1)};
}

// Appends `number` with zeros in front up to `width` digits.
void AppendPadded(std::string& out, int64_t number, int width) {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  const int length = static_cast<int>(end - buffer);
  if (length < width) out.append(static_cast<size_t>(width - length), '0');
  out.append(buffer, end);
}

std::optional<std::string> RenderDate(const Section& section, double serial, bool date1904) {
  int subsecondDigits = 0;
  bool twelveHour = false;
  for (const Token& token : section.tokens) {
    if (token.kind == Kind::kSubsecond) subsecondDigits = std::max(subsecondDigits, token.count);
    if (token.kind == Kind::kAmPm) twelveHour = true;
  }
  int precision = std::min(subsecondDigits, 3);  // a spreadsheet keeps milliseconds
  int64_t unitsPerSecond = precision == 0 ? 1 : precision == 1 ? 10 : precision == 2 ? 100 : 1000;
  int64_t unitsPerDay = 86400 * unitsPerSecond;
  int64_t lastSerial = kLastSerial1900 - (date1904 ? kSerial1904Offset : 0);
  if (!(serial >= 0) || serial >= static_cast<double>(lastSerial + 1)) return std::nullopt;
  // Round to the smallest unit shown; a time that rounds up to midnight is the next day's 0:00.
  int64_t total = std::llround(serial * static_cast<double>(unitsPerDay));
  int64_t day = total / unitsPerDay;
  if (day > lastSerial) return std::nullopt;
  int64_t units = total % unitsPerDay;
  int64_t seconds = units / unitsPerSecond;
  int64_t subsecond = units % unitsPerSecond;
  int64_t totalSeconds = total / unitsPerSecond;
  CivilDate date = date1904 ? FromUnixDays(day - 24107) : FromSerial1900(day);
  if (section.hijri) {
    // The 1900 system's day 0, 1900-01-00, is no day of the Hijri calendar: it shows as day 1.
    date = date1904 ? HijriFromUnixDays(day - 24107)
                    : HijriFromUnixDays(std::max<int64_t>(day, 1) - (day <= 60 ? 25568 : 25569));
  }
  const DateNames& names = *section.names;
  int weekday = static_cast<int>((day + (date1904 ? 5 : 6)) % 7);
  int64_t hour = seconds / 3600;
  int64_t minute = seconds / 60 % 60;
  int64_t second = seconds % 60;
  bool elapsedHours = false;
  bool elapsedMinutes = false;
  for (const Token& token : section.tokens) {
    if (token.kind == Kind::kElapsedHour) elapsedHours = true;
    if (token.kind == Kind::kElapsedMinute) elapsedMinutes = true;
  }
  std::string out;
  for (const Token& token : section.tokens) {
    switch (token.kind) {
      case Kind::kYear:
        if (token.count <= 2) {
          AppendPadded(out, date.year % 100, 2);
        } else {
          AppendPadded(out, date.year, 4);
        }
        break;
      case Kind::kEraYear:
        AppendPadded(out, date.year, 1);
        break;
      case Kind::kBuddhistYear:
        if (token.count <= 2) {
          AppendPadded(out, (date.year + 543) % 100, 2);
        } else {
          AppendPadded(out, date.year + 543, 4);
        }
        break;
      case Kind::kMonth: {
        if (token.count <= 2) {
          AppendPadded(out, date.month, token.count);
          break;
        }
        std::string_view name = section.hijri ? kHijriMonths[date.month - 1]
                                : token.count == 3 ? names.shortMonths[date.month - 1]
                                                   : names.months[date.month - 1];
        out += token.count == 5 ? name.substr(0, CharLength(name, 0)) : name;
        break;
      }
      case Kind::kDay:
        if (token.count <= 2) {
          AppendPadded(out, date.day, token.count);
        } else if (token.count == 3) {
          out += names.shortDays[weekday];
        } else {
          out += names.days[weekday];
        }
        break;
      case Kind::kHour: {
        int64_t shown = hour;
        if (twelveHour) shown = hour % 12 == 0 ? 12 : hour % 12;
        AppendPadded(out, shown, std::min(token.count, 2));
        break;
      }
      case Kind::kMinute:
        AppendPadded(out, minute, std::min(token.count, 2));
        break;
      case Kind::kSecond:
        AppendPadded(out, second, std::min(token.count, 2));
        break;
      case Kind::kSubsecond: {
        // The time is rounded once, to the finest fraction shown; a shorter token shows the
        // leading digits of that: 0.848 s under ".00 .000" reads ".84 .848".
        out += '.';
        const int shown = std::min(token.count, precision);
        int64_t leading = subsecond;
        for (int k = shown; k < precision; ++k) leading /= 10;
        if (shown > 0) AppendPadded(out, leading, shown);  // below 10^shown
        out.append(token.count - shown, '0');
        break;
      }
      case Kind::kElapsedHour:
        AppendPadded(out, totalSeconds / 3600, token.count);
        break;
      case Kind::kElapsedMinute:
        AppendPadded(out, elapsedHours ? minute : totalSeconds / 60, token.count);
        break;
      case Kind::kElapsedSecond:
        AppendPadded(out, elapsedHours || elapsedMinutes ? second : totalSeconds, token.count);
        break;
      case Kind::kAmPm: {
        bool pm = hour >= 12;
        size_t slash = token.text.find('/');
        out += pm ? token.text.substr(slash + 1) : token.text.substr(0, slash);
        break;
      }
      default:
        out += token.text;
        break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Built-in formats and section choice.

std::string_view BuiltinCode(int numFmtId) {
  switch (numFmtId) {
    case 0:
      return "General";
    case 1:
      return "0";
    case 2:
      return "0.00";
    case 3:
      return "#,##0";
    case 4:
      return "#,##0.00";
    case 5:
      return "\"$\"#,##0_);\\(\"$\"#,##0\\)";
    case 6:
      return "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)";
    case 7:
      return "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)";
    case 8:
      return "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)";
    case 9:
      return "0%";
    case 10:
      return "0.00%";
    case 11:
      return "0.00E+00";
    case 12:
      return "# ?/?";
    case 13:
      return "# ?\?/?\?";
    case 14:
      return "mm-dd-yy";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 22:
      return "m/d/yy h:mm";
    case 37:
      return "#,##0 ;(#,##0)";
    case 38:
      return "#,##0 ;[Red](#,##0)";
    case 39:
      return "#,##0.00;(#,##0.00)";
    case 40:
      return "#,##0.00;[Red](#,##0.00)";
    case 41:
      return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
    case 42:
      return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
    case 43:
      return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
    case 44:
      return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mmss.0";
    case 48:
      return "##0.0E+0";
    case 49:
      return "@";
    default:
      return "";
  }
}

struct Choice {
  const Section* section = nullptr;
  bool minus = false;
};

// A section with "@" serves text only; the others serve numbers. Without conditions one number
// section serves all numbers, negatives with "-"; two serve >= 0 and < 0; three serve > 0, < 0
// and 0. With a condition ([>=100]) the first section whose condition holds serves; one without a
// condition keeps the role above (a second one after a conditioned first serves the rest); a
// value that no section takes shows as General. The first section shows a minus sign, but not
// when its condition already asks for negatives ([<0]); the third, which takes what the two
// conditions before it leave, shows one too ("[<-25]0;[>25]0;0" shows -1 as "-1"); the second
// shows the magnitude.
Choice ChooseSection(const std::vector<Section>& sections, double value) {
  std::array<const Section*, 3> numeric{};
  size_t count = 0;
  for (const Section& section : sections) {
    if (!section.isText && count < numeric.size()) numeric[count++] = &section;
  }
  if (count == 0) return {};
  bool negative = value < 0;
  auto firstMinus = [&] {
    const std::optional<Condition>& condition = numeric[0]->condition;
    bool asksNegative =
        condition && condition->bound == 0 &&
        (condition->op == Condition::Op::kLess || condition->op == Condition::Op::kLessEqual);
    return Choice{numeric[0], negative && !asksNegative};
  };
  bool conditioned = numeric[0]->condition || (count > 1 && numeric[1]->condition);
  if (!conditioned) {
    if (count == 1) return firstMinus();
    if (count == 2) return negative ? Choice{numeric[1], false} : firstMinus();
    return value > 0 ? firstMinus() : Choice{numeric[negative ? 1 : 2], false};
  }
  for (size_t i = 0; i < count; ++i) {
    const Section* section = numeric[i];
    bool holds;
    if (section->condition) {
      holds = section->condition->Holds(value);
    } else if (i == 0) {
      holds = count == 1 || (count == 2 ? value >= 0 : value > 0);
    } else if (i == 1 && (count == 3 || !numeric[0]->condition)) {
      holds = negative;
    } else {
      holds = true;
    }
    if (holds) return i == 0 ? firstMinus() : Choice{section, i == 2 && negative};
  }
  return {};
}

// General with a minus sign for negatives.
std::string SignedGeneral(double value, Digits digits) {
  if (value >= 0) return General(value, digits);
  std::string out = "-";
  out += General(-value, digits);
  return out;
}

// `value` (finite, not -0) under parsed `sections`.
std::string Render(const std::vector<Section>& sections, double value, bool date1904,
                   Digits digits) {
  Choice choice = ChooseSection(sections, value);
  // Only text sections ("@"), or no condition holds.
  if (choice.section == nullptr) return SignedGeneral(value, digits);
  const Section& section = *choice.section;
  if (section.tokens.empty()) return "";
  double magnitude = std::fabs(value);
  std::optional<std::string> text;
  if (section.isDate) {
    text = RenderDate(section, choice.minus ? value : magnitude, date1904);
  } else {
    text = RenderNumber(section, magnitude, digits);
  }
  // Dates before the first day or after 9999-12-31 (a spreadsheet fills the cell with "#"), and
  // fractions of numbers too large for one, show as General.
  if (!text) return SignedGeneral(value, digits);
  // A section that shows no digits of the value ("x") shows no minus either.
  if (choice.minus && !section.isDate && section.showsNumber) text->insert(text->begin(), '-');
  return std::move(*text);
}

// Whether `sections` say no more than General: one number section of the one token General.
bool IsPlainGeneral(const std::vector<Section>& sections) {
  if (sections.size() != 1) return false;
  const Section& section = sections.front();
  return !section.isText && !section.isDate && !section.condition && section.scale == 0 &&
         section.tokens.size() == 1 && section.tokens.front().kind == Kind::kGeneral;
}

}  // namespace

struct NumberFormat::Sections {
  std::vector<Section> list;
};

NumberFormat::NumberFormat(int numFmtId, std::string_view formatCode) {
  std::string_view code = formatCode.empty() ? BuiltinCode(numFmtId) : formatCode;
  if (code.empty()) return;
  auto sections = std::make_unique<Sections>();
  sections->list = Parse(code);
  if (IsPlainGeneral(sections->list)) return;
  sections_ = std::move(sections);
}

NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;
NumberFormat::~NumberFormat() = default;

std::string NumberFormat::Format(double value, bool date1904) const {
  if (!std::isfinite(value)) return "#NUM!";
  if (value == 0) value = 0;  // no "-0"
  if (sections_ == nullptr) return SignedGeneral(value, Digits::kFast);
  return Render(sections_->list, value, date1904, Digits::kFast);
}

std::string FormatNumber(double value, int numFmtId, std::string_view formatCode, bool date1904) {
  return NumberFormat(numFmtId, formatCode).Format(value, date1904);
}

std::string FormatNumberByPrintf(double value, int numFmtId, std::string_view formatCode,
                                 bool date1904) {
  if (!std::isfinite(value)) return "#NUM!";
  if (value == 0) value = 0;
  std::string_view code = formatCode.empty() ? BuiltinCode(numFmtId) : formatCode;
  if (code.empty()) return SignedGeneral(value, Digits::kPrintf);
  return Render(Parse(code), value, date1904, Digits::kPrintf);
}

}  // namespace platform::xlsx
