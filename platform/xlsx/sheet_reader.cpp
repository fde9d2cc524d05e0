/*
 * Streams one worksheet and hands each row that has content to a visitor as display strings.
 * SheetHandler is a state machine: Start and End track whether the parser is inside the sheet
 * data, a row, a cell or its text, and Text gathers the raw value. The end of a cell turns that
 * value into what a user would see, using the shared strings, formats and date system of the
 * context, which must therefore be read beforehand. The end of a row calls the visitor. Rows and
 * cells must come in ascending order, and a failure stops the reading with an Error.
 */
#include "platform/xlsx/sheet_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/xlsx/number_format.h"
#include "platform/xlsx/xml_part.h"

namespace platform::xlsx {
namespace {

enum class CellType { kNumber, kShared, kInline, kFormulaText, kBoolean, kError, kDate, kOther };

// A cell without a type is a number. An unknown type becomes kOther, whose raw text is shown
// unchanged.
CellType TypeOf(const char* t) {
  if (t == nullptr || std::strcmp(t, "n") == 0) return CellType::kNumber;
  if (std::strcmp(t, "s") == 0) return CellType::kShared;
  if (std::strcmp(t, "inlineStr") == 0) return CellType::kInline;
  if (std::strcmp(t, "str") == 0) return CellType::kFormulaText;
  if (std::strcmp(t, "b") == 0) return CellType::kBoolean;
  if (std::strcmp(t, "e") == 0) return CellType::kError;
  if (std::strcmp(t, "d") == 0) return CellType::kDate;
  return CellType::kOther;
}

std::string ColumnName(int column) {
  std::string name;
  for (; column > 0; column = (column - 1) / 26) {
    // Column letters have no zero digit, hence the column - 1. For 28, 27 % 26 gives B and leaves
    // 27 / 26 = 1, which gives A, so the name is "AB".
    name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
  }
  return name;
}

// Accepts the text only if all of it is one number in range; a leading space or plus sign fails.
// After a failure `value` may still have changed, since "12x" stores 12 before the rest is
// noticed, so callers must not rely on it.
template <typename T>
bool ParseWhole(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long DaysFromCivil(long year, long month, long day) {
  // The year is counted from March, which puts the leap day at its end, so January and February
  // belong to the year before.
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yearOfEra = year - era * 400;
  const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 shifts day 0 to 1970-01-01. That date falls in era 4 as
  // day 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// A result of ParseIsoDate has at least one of the two flags set; fields of an absent half stay 0.
struct IsoDate {
  bool hasDate = false;
  bool hasTime = false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  double fraction = 0;  // of a second
};

// Consumes the text only on success, like TakeChar, so a caller can try one form and then another
// at the same place.
bool TakeNumber(std::string_view& text, size_t digits, int& value) {
  if (text.size() < digits || !ParseWhole(text.substr(0, digits), value)) return false;
  text.remove_prefix(digits);
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS[.fff]], or HH:MM[:SS[.fff]], with an optional zone suffix.
std::optional<IsoDate> ParseIsoDate(std::string_view text) {
  IsoDate date;
  // A dash at index 4 tells a date from a bare time such as "12:30:45.5".
  if (text.size() >= 10 && text[4] == '-') {
    if (!TakeNumber(text, 4, date.year) || !TakeChar(text, '-') ||
        !TakeNumber(text, 2, date.month) || !TakeChar(text, '-') ||
        !TakeNumber(text, 2, date.day)) {
      return std::nullopt;
    }
    static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > kMonthDays[date.month - 1]) {
      return std::nullopt;
    }
    // The table allows 29 days in February; this leaves them to leap years, so 2000-02-29 passes
    // and 1900-02-29 does not.
    if (date.month == 2 && date.day == 29 &&
        !(date.year % 4 == 0 && (date.year % 100 != 0 || date.year % 400 == 0))) {
      return std::nullopt;
    }
    date.hasDate = true;
    if (text.empty()) return date;
    if (!TakeChar(text, 'T') && !TakeChar(text, ' ')) return std::nullopt;
  }
  if (!TakeNumber(text, 2, date.hour) || !TakeChar(text, ':') ||
      !TakeNumber(text, 2, date.minute)) {
    return std::nullopt;
  }
  if (TakeChar(text, ':')) {
    if (!TakeNumber(text, 2, date.second)) return std::nullopt;
    if (TakeChar(text, '.')) {
      size_t digits = 0;
      double scale = 0.1;
      while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // Each digit weighs a tenth of the one before: ".25" gives 2 * 0.1 + 5 * 0.01.
        date.fraction += (text[digits] - '0') * scale;
        scale /= 10;
        ++digits;
      }
      if (digits == 0) return std::nullopt;
      text.remove_prefix(digits);
    }
  }
  if (date.hour > 23 || date.minute > 59 || date.second > 59) return std::nullopt;
  date.hasTime = true;
  // The zone is checked for its form but not applied: the clock time is kept as written.
  if (TakeChar(text, 'Z')) return text.empty() ? std::optional(date) : std::nullopt;
  if (!text.empty()) {
    int zoneHour = 0, zoneMinute = 0;
    if (!TakeChar(text, '+') && !TakeChar(text, '-')) return std::nullopt;
    if (!TakeNumber(text, 2, zoneHour) || !TakeChar(text, ':') ||
        !TakeNumber(text, 2, zoneMinute) || !text.empty()) {
      return std::nullopt;
    }
  }
  return date;
}

// The serial day number of `date` in the workbook's date system, or nothing before its epoch.
std::optional<double> SerialOf(const IsoDate& date, bool date1904) {
  // A bare time keeps day 0, so 12:00 gives 0.5.
  double days = 0;
  if (date.hasDate) {
    long civil = DaysFromCivil(date.year, date.month, date.day);
    if (date1904) {
      days = static_cast<double>(civil - DaysFromCivil(1904, 1, 1));
    } else {
      // Serial 60 is the 29 February 1900 that the 1900 system counts; earlier dates sit one lower.
      long fromEpoch = civil - DaysFromCivil(1899, 12, 30);
      // 1900-02-28 lies 60 days after the base date and becomes 59, while 1900-03-01 lies 61 days
      // after it and stays 61.
      if (fromEpoch < 61) --fromEpoch;
      days = static_cast<double>(fromEpoch);
    }
    // The first valid day is 0 in the 1904 system and 1 in the 1900 system.
    if (days < 0 || (!date1904 && days < 1)) return std::nullopt;
  }
  double seconds = date.hour * 3600.0 + date.minute * 60.0 + date.second + date.fraction;
  return days + seconds / 86400.0;
}

// Holds the context and the visitor by reference, so both must outlive the parse. The flags nest:
// a row counts only inside the sheet data, a cell only inside a row, and text only inside a cell.
class SheetHandler : public XmlHandler {
 public:
  SheetHandler(std::string_view part, const SheetContext& context, const RowVisitor& visitor)
      : part_(part), context_(context), visitor_(visitor) {}

  Status Start(const char* name, const char** attributes) override {
    const std::string_view local = SheetLocalName(name);
    if (!inSheetData_) {
      if (local == "sheetData") inSheetData_ = true;
      return {};
    }
    // Tested before the names of cells and rows, so nothing nested in a cell can start a new one
    // and overwrite its state.
    if (inCell_) return StartInCell(local);
    if (local == "c") return StartCell(attributes);
    if (local == "row") return StartRow(attributes);
    return {};
  }

  Status End(const char* name) override {
    if (!inSheetData_) return {};
    const std::string_view local = SheetLocalName(name);
    if (inCell_) {
      if (local == "c") return EndCell();
      if (local == "v") {
        inValue_ = false;
      } else if (local == "rPh") {
        --phoneticDepth_;
      } else if (local == "t") {
        inInlineText_ = false;
      } else if (local == "is") {
        inInline_ = false;
      }
      return {};
    }
    if (local == "row") return EndRow();
    if (local == "sheetData") inSheetData_ = false;
    return {};
  }

  Status Text(std::string_view text) override {
    // The parser may deliver one value in several pieces, so they are appended.
    if (inValue_ || inInlineText_) value_ += text;
    return {};
  }

 private:
  Status StartRow(const char** attributes) {
    // A row without a number follows the previous one.
    int number = rowNumber_ + 1;
    if (const char* r = FindAttribute(attributes, "r")) {
      if (!ParseWhole(std::string_view(r), number))
        return Fail(part_ + ": invalid row number " + r);
      if (number < 1 || number > kMaxRows) {
        return Fail(part_ + ": row number " + r + " is outside 1 to " + std::to_string(kMaxRows));
      }
      // Strictly rising numbers mean that the visitor sees no row twice and none out of order.
      if (number <= rowNumber_) return Fail(part_ + ": row " + r + " is out of order");
    } else if (number > kMaxRows) {
      return Fail(part_ + ": more than " + std::to_string(kMaxRows) + " rows");
    }
    rowNumber_ = number;
    inRow_ = true;
    // Resetting the column lets a first cell without a reference land in column A.
    column_ = 0;
    cells_.clear();
    return {};
  }

  Status EndRow() {
    inRow_ = false;
    // Rows without content are not reported, so the visitor must use the index to notice gaps.
    if (cells_.empty()) return {};
    const size_t width = cells_.size();
    // The visitor gets a zero-based row index, so row 1 of the sheet arrives as 0.
    Status taken = visitor_(static_cast<size_t>(rowNumber_ - 1), cells_);
    // A visitor that keeps the cells takes them; rows tend to be alike, so the next one gets
    // room for as many cells and a kept row holds no spare capacity.
    cells_.clear();
    cells_.reserve(width);
    return taken;
  }

  Status StartCell(const char** attributes) {
    if (!inRow_) return Fail(part_ + ": a cell outside a row");
    // One pass for the three attributes of a cell; a repeated one cannot reach here (expat
    // refuses duplicate attributes).
    const char* r = nullptr;
    const char* t = nullptr;
    const char* s = nullptr;
    for (const char** at = attributes; at[0] != nullptr; at += 2) {
      const char* name = at[0];
      // Skips every name that is not exactly one character long, which avoids a string comparison
      // for each attribute of each cell.
      if (name[0] == '\0' || name[1] != '\0') continue;
      if (name[0] == 'r') r = at[1];
      if (name[0] == 't') t = at[1];
      if (name[0] == 's') s = at[1];
    }
    int column = column_ + 1;
    if (r != nullptr) {
      Result<CellRef> ref = ParseCellRef(r);
      if (!ref) return Fail(part_ + ": " + ref.error().Text());
      column = ref->column;
      // EndCell relies on this order: it resizes the row to the columns before this one, and a
      // lower column would cut off cells already stored.
      if (column <= column_) return Fail(part_ + ": cell " + r + " is out of order");
    } else if (column > kMaxColumns) {
      return Fail(part_ + ": row " + std::to_string(rowNumber_) + " has more than " +
                  std::to_string(kMaxColumns) + " columns");
    }
    column_ = column;
    inCell_ = true;
    type_ = TypeOf(t);
    style_ = 0;
    // The reset matters because a value such as "3x" has already stored 3 when the parse fails.
    if (s != nullptr && !ParseWhole(std::string_view(s), style_)) style_ = 0;
    hasFormula_ = false;
    hasValue_ = false;
    value_.clear();
    return {};
  }

  Status StartInCell(std::string_view local) {
    if (local == "v") {
      // An inline string takes its text from <is>, so a <v> in such a cell is ignored.
      inValue_ = type_ != CellType::kInline;
      hasValue_ = hasValue_ || inValue_;
    } else if (local == "f") {
      hasFormula_ = true;
    } else if (local == "is") {
      inInline_ = type_ == CellType::kInline;
    } else if (local == "rPh") {
      ++phoneticDepth_;
    } else if (local == "t") {
      // Phonetic hints are left out, as they are not part of the displayed text.
      inInlineText_ = inInline_ && phoneticDepth_ == 0;
    }
    return {};
  }

  Status EndCell() {
    inCell_ = inValue_ = inInline_ = inInlineText_ = false;
    phoneticDepth_ = 0;
    Result<std::string> text = CellText();
    if (!text) return ErrorOf(text);
    // An empty cell takes no place in the row unless it holds a formula, so formatting alone does
    // not widen the row.
    if (text->empty() && !hasFormula_) return {};
    // Fills skipped columns with empty strings: with only A1 and D1 present, the row is A1, "",
    // "", D1, and its length is the last column kept.
    cells_.resize(static_cast<size_t>(column_ - 1));
    cells_.push_back(std::move(*text));
    return {};
  }

  // The number format of style `style`, parsed on its first use.
  const NumberFormat& FormatOf(int style) {
    const size_t index = static_cast<size_t>(style);
    // A negative style turns into a huge index in the cast above and so gets General as well.
    if (index >= context_.formats.styleFormatIds.size()) return general_;  // General
    if (index >= formatCache_.size()) formatCache_.resize(index + 1);
    // The cache holds pointers, so growing it leaves formats already handed out where they are.
    std::unique_ptr<NumberFormat>& format = formatCache_[index];
    if (format == nullptr) {
      CellFormats::Format of = context_.formats.Of(index);
      format = std::make_unique<NumberFormat>(of.numFmtId, of.code);
    }
    return *format;
  }

  std::string Ref() const { return ColumnName(column_) + std::to_string(rowNumber_); }

  Result<std::string> CellText() {
    switch (type_) {
      case CellType::kShared: {
        // A missing <v> gives an empty cell, whereas an empty <v> goes on to fail as an invalid
        // index.
        if (!hasValue_) return std::string();
        size_t index = 0;
        if (!ParseWhole(std::string_view(value_), index) || index >= context_.strings.Size()) {
          return Fail(part_ + ": cell " + Ref() + ": shared string index " + value_ +
                      " is out of range (" + std::to_string(context_.strings.Size()) +
                      " in the table)");
        }
        // The table returns a view, so the text is copied for the row, which the visitor may keep.
        return std::string(context_.strings.At(index));
      }
      case CellType::kInline:
      case CellType::kFormulaText:
        return DecodeEscapes(value_);
      case CellType::kBoolean:
        if (value_ == "1" || value_ == "true") return std::string("TRUE");
        if (value_ == "0" || value_ == "false") return std::string("FALSE");
        // Moving the value out is fine here and below, because StartCell clears it before the next
        // cell.
        return std::move(value_);
      case CellType::kDate:
        if (value_.empty()) return std::string();
        return DisplayIsoDate(value_, context_.formats.Of(static_cast<size_t>(style_)),
                              context_.date1904);
      case CellType::kNumber: {
        double number = 0;
        // The number parser also accepts "inf" and "nan", which have no cell format, so they are
        // shown as written. An empty value fails the parse too and comes back empty.
        if (!ParseWhole(std::string_view(value_), number) || !std::isfinite(number)) {
          return std::move(value_);
        }
        return FormatOf(style_).Format(number, context_.date1904);
      }
      case CellType::kError:
      case CellType::kOther:
        break;
    }
    return std::move(value_);
  }

  std::string part_;
  const SheetContext& context_;
  const RowVisitor& visitor_;

  bool inSheetData_ = false;
  bool inRow_ = false;
  bool inCell_ = false;
  bool inValue_ = false;
  bool inInline_ = false;
  bool inInlineText_ = false;
  int phoneticDepth_ = 0;

  int rowNumber_ = 0;  // of the current or last row
  int column_ = 0;     // of the current or last cell in the row
  std::vector<std::string> cells_;

  CellType type_ = CellType::kNumber;
  int style_ = 0;
  bool hasFormula_ = false;
  bool hasValue_ = false;
  std::string value_;

  const NumberFormat general_{0, ""};
  std::vector<std::unique_ptr<NumberFormat>> formatCache_;  // by style index
};

}  // namespace

Result<CellRef> ParseCellRef(std::string_view ref) {
  size_t letters = 0;
  while (letters < ref.size() && ref[letters] >= 'A' && ref[letters] <= 'Z') ++letters;
  std::string_view digits = ref.substr(letters);
  // Refusing a leading zero excludes row 0 and second spellings such as "A01".
  if (letters == 0 || digits.empty() || digits.front() == '0' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return Fail("invalid cell reference " + std::string(ref));
  }
  auto outside = [&] {
    return Fail("cell reference " + std::string(ref) + " is outside A1:XFD1048576");
  };
  // Limiting the lengths first keeps the arithmetic within an int: the largest values left are ZZZ
  // = 18278 and 9999999.
  if (letters > 3 || digits.size() > 7) return outside();
  int column = 0;
  // Reads the letters as base 26 with A as 1: XFD is (24 * 26 + 6) * 26 + 4 = 16384.
  for (size_t i = 0; i < letters; ++i) column = column * 26 + (ref[i] - 'A' + 1);
  int row = 0;
  // The result needs no check, since the text is known to be one to seven digits.
  ParseWhole(digits, row);
  if (column > kMaxColumns || row > kMaxRows) return outside();
  return CellRef{column, row};
}

std::string DisplayIsoDate(std::string_view iso, const CellFormats::Format& format, bool date1904) {
  std::optional<IsoDate> date = ParseIsoDate(iso);
  // Text that is not a valid date is shown unchanged instead of failing the sheet.
  if (!date) return std::string(iso);
  if (format.numFmtId != 0 || !format.code.empty()) {
    // A date before the epoch has no serial number and falls through to the plain form below, as
    // does a cell with the General format.
    if (std::optional<double> serial = SerialOf(*date, date1904)) {
      return FormatNumber(*serial, format.numFmtId, format.code, date1904);
    }
  }
  char text[80];
  // The plain form shows whole seconds: "2024-05-01T08:30:15.7" becomes "2024-05-01 08:30:15".
  if (date->hasDate && date->hasTime) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date->year, date->month,
                  date->day, date->hour, date->minute, date->second);
  } else if (date->hasDate) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->year, date->month, date->day);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", date->hour, date->minute, date->second);
  }
  return text;
}

Status ReadSheet(ZipArchive& archive, std::string_view part, const SheetContext& context,
                 const RowVisitor& visitor) {
  // The handler lives for this one call, so row position and parsed formats do not carry over to
  // the next sheet.
  SheetHandler handler(part, context, visitor);
  return ParsePart(archive, part, handler);
}

}  // namespace platform::xlsx
