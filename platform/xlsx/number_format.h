// Number formats of a workbook: turns a numeric cell value and its number format (a built-in id
// or the workbook's own format code) into the text a spreadsheet application displays for it.
// Pure and stateless; any format code is accepted, and what cannot be rendered shows as General.
#pragma once

#include <string>
#include <string_view>

namespace platform::xlsx {

// The displayed text of `value` under the format `numFmtId`. `formatCode` is the workbook's code
// for that id when it defines one, else empty: then the id selects a built-in format, and an
// unknown id shows as General. `date1904` selects the 1904 date system for date and time codes.
std::string FormatNumber(double value, int numFmtId, std::string_view formatCode, bool date1904);

}  // namespace platform::xlsx
