// Format codes parsed into sections of tokens: quoted and escaped text, bracketed tags (colours,
// conditions, locales, elapsed time), digit placeholders, and date and time parts; then each
// section resolved as a date section or a number section.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xlsx/number_format_internal.h"

namespace platform::xlsx::number_format {

size_t CharLength(std::string_view code, size_t at) {
  unsigned char lead = static_cast<unsigned char>(code[at]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, code.size() - at);
}

namespace {

constexpr size_t kMaxSections = 4;
// Bounds the digits a code can ask for through % and trailing commas.
constexpr long kMaxScale = 10000;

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

// Quoted text, an escaped character, a blank as wide as a character ("_"), a fill ("*") or a
// bracketed tag at code[i]: adds it and moves `i` past it. Past `lastClose`, the last "]" of the
// code, a "[" is text.
bool ReadText(Section& section, std::string_view code, size_t lastClose, size_t& i) {
  const char c = code[i];
  if (c == '"') {
    size_t close = code.find('"', i + 1);
    if (close == std::string_view::npos) close = code.size();
    AddLiteral(section, code.substr(i + 1, close - i - 1));
    i = close + 1;
  } else if (c == '\\' || c == '_' || c == '*') {
    ++i;
    if (i >= code.size()) return true;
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
  } else {
    return false;
  }
  return true;
}

// "General", "@" or an AM/PM marker at code[i]: adds it and moves `i` past it.
bool ReadWord(Section& section, std::string_view code, size_t& i) {
  const std::string_view rest = code.substr(i);
  if (StartsWithNoCase(rest, "general")) {
    section.tokens.push_back({Kind::kGeneral, ""});
    i += 7;
  } else if (rest.front() == '@') {
    section.tokens.push_back({Kind::kGeneral, ""});
    section.isText = true;
    ++i;
  } else if (StartsWithNoCase(rest, "am/pm")) {
    section.tokens.push_back({Kind::kAmPm, "AM/PM", 0, 5});  // "am/pm" shows "PM" too
    i += 5;
  } else if (rest.starts_with(kChineseAmPm)) {
    section.tokens.push_back({Kind::kAmPm, std::string(kChineseAmPm), 0, 5});
    i += kChineseAmPm.size();
  } else if (StartsWithNoCase(rest, "a/p")) {
    section.tokens.push_back({Kind::kAmPm, std::string(rest.substr(0, 3)), 0, 3});
    i += 3;
  } else {
    return false;
  }
  return true;
}

// The slash of a fraction at code[i], and the fixed denominator after it, after blanks if any:
// "?/16", "? / 16".
void ReadSlash(Section& section, std::string_view code, size_t& i) {
  section.tokens.push_back({Kind::kSlash, "/"});
  ++i;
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
}

// A digit placeholder, a point, a comma, a percent sign, an exponent or a fraction's slash at
// code[i]: adds it and moves `i` past it.
bool ReadNumberPart(Section& section, std::string_view code, size_t& i) {
  const char c = code[i];
  if (c == '0' || c == '#' || c == '?') {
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
    ReadSlash(section, code, i);
  } else {
    return false;
  }
  return true;
}

// A calendar choice (B1, B2) or a date or time part (a run of one letter) at code[i]: adds it and
// moves `i` past it.
bool ReadDatePart(Section& section, std::string_view code, size_t& i) {
  const char c = code[i];
  if ((c == 'B' || c == 'b') && i + 1 < code.size() && (code[i + 1] == '1' || code[i + 1] == '2')) {
    section.hijri = code[i + 1] == '2';
    i += 2;
    return true;
  }
  if (std::string_view("ymdhsebYMDHSEB").find(c) == std::string_view::npos) return false;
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
  return true;
}

std::vector<Section> Tokenize(std::string_view code) {
  std::vector<Section> sections(1);
  size_t lastClose = code.rfind(']');  // past it a "[" is text, found without a search
  size_t i = 0;
  while (i < code.size()) {
    if (code[i] == ';') {
      if (sections.size() == kMaxSections) break;
      sections.emplace_back();
      ++i;
      continue;
    }
    Section& section = sections.back();
    if (ReadText(section, code, lastClose, i) || ReadWord(section, code, i) ||
        ReadNumberPart(section, code, i) || ReadDatePart(section, code, i)) {
      continue;
    }
    size_t length = CharLength(code, i);
    AddLiteral(section, code.substr(i, length));
    i += length;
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

}  // namespace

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

}  // namespace platform::xlsx::number_format
