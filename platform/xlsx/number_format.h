// Number formats of a workbook: turns a numeric cell value and its number format (a built-in id
// or the workbook's own format code) into the text a spreadsheet application displays for it.
// Pure and stateless; any format code is accepted, and what cannot be rendered shows as General.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::xlsx {

// One number format, its code parsed once for all the cells that share it. Move-only.
class NumberFormat {
 public:
  // `formatCode` is the workbook's code for `numFmtId` when it defines one, else empty: then the
  // id selects a built-in format, and an unknown id shows as General.
  NumberFormat(int numFmtId, std::string_view formatCode);
  NumberFormat(NumberFormat&&) noexcept;
  NumberFormat& operator=(NumberFormat&&) noexcept;
  NumberFormat(const NumberFormat&) = delete;
  NumberFormat& operator=(const NumberFormat&) = delete;
  ~NumberFormat();

  // The displayed text of `value`. `date1904` selects the 1904 date system for date and time
  // codes.
  std::string Format(double value, bool date1904) const;

 private:
  struct Sections;
  std::unique_ptr<const Sections> sections_;  // null for General
};

// The displayed text of `value` under the format `numFmtId`, as NumberFormat shows it.
std::string FormatNumber(double value, int numFmtId, std::string_view formatCode, bool date1904);

// The same text along the slow path that the fast one must match: the code parsed anew, every
// digit from printf's rounding to 15 significant digits, no shortcut for General. For tests.
std::string FormatNumberByPrintf(double value, int numFmtId, std::string_view formatCode,
                                 bool date1904);

}  // namespace platform::xlsx
