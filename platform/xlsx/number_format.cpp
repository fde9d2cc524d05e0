// The number format of a cell: the section of its code that serves the value, and that
// section's renderer (the parts in number_format_*.cpp); General for what none can render.
#include "platform/xlsx/number_format.h"

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xlsx/number_format_internal.h"

namespace platform::xlsx {
namespace {

using number_format::BuiltinCode;
using number_format::Condition;
using number_format::Digits;
using number_format::General;
using number_format::Kind;
using number_format::Parse;
using number_format::RenderDate;
using number_format::RenderNumber;
using number_format::Section;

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
