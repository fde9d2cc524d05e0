// Streams one worksheet part through expat and hands over its rows as cell texts, each cell shown
// as the workbook displays it. Borrows the archive, shared strings and formats for the call.
// Damaged content (bad references, rows out of order, a bad shared string index) is an Error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/xlsx/package_parts.h"
#include "platform/xlsx/zip_archive.h"

namespace platform::xlsx {

inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;

// Receives each row that has content, in sheet order: `rowIndex` is the sheet row less one, and
// `cells` runs from column A to the row's last cell with text or a formula, with empty texts in
// the gaps. The visitor may move `cells` away. An error stops the read and is returned.
using RowVisitor = std::function<Status(size_t rowIndex, std::vector<std::string>& cells)>;

struct SheetContext {
  const SharedStrings& strings;
  const CellFormats& formats;
  bool date1904 = false;
};

Status ReadSheet(ZipArchive& archive, std::string_view part, const SheetContext& context,
                 const RowVisitor& visitor);

// "B12" -> column 2, row 12. Errors: "invalid cell reference REF" and
// "cell reference REF is outside A1:XFD1048576".
struct CellRef {
  int column = 0;
  int row = 0;
};
Result<CellRef> ParseCellRef(std::string_view ref);

// The text shown for an ISO 8601 date cell (t="d") under format `format`; the date as written
// when it is no date this reader understands.
std::string DisplayIsoDate(std::string_view iso, const CellFormats::Format& format, bool date1904);

}  // namespace platform::xlsx
