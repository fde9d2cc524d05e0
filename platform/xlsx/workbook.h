// The XLSX workbook reader: Open reads the whole file and the workbook-wide parts, ReadRows
// streams one sheet into rows of cell texts, Close releases it all. A Workbook owns its archive
// and parsed parts and is move-only. Every failure is an Error whose text is meant for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/xlsx/package_parts.h"
#include "platform/xlsx/sheet_reader.h"
#include "platform/xlsx/zip_archive.h"

namespace platform::xlsx {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// The most cells (gaps included) ReadRows hands back, so that sparse hostile rows cannot exhaust
// memory: "PART: the sheet holds more than 8388608 cells".
inline constexpr size_t kMaxSheetCells = size_t{1} << 23;

class Workbook {
 public:
  // Errors: the file layer's ("open PATH: ...", "read PATH: ...", PATH lexically cleaned), the
  // archive's, "unsupported workbook file format" (an OLE compound file),
  // "the workbook is password protected", "the package has no part NAME" and the parts' own.
  static Result<Workbook> Open(const std::string& path);
  // The same from the file's bytes; `ReadWholeFile` is left to the caller.
  static Result<Workbook> FromBytes(std::string bytes);

  Workbook(Workbook&&) noexcept = default;
  Workbook& operator=(Workbook&&) noexcept = default;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // The rows of sheet `sheetName` (letter case ignored): entry k is sheet row k+1, each up to its
  // last cell with content; trailing empty rows are left out. Errors: CheckSheetName's,
  // "sheet NAME does not exist", the sheet part's.
  Result<Rows> ReadRows(std::string_view sheetName);

  // Streams the rows with content of sheet `sheetName` without keeping them (see RowVisitor).
  Status ForEachRow(std::string_view sheetName, const RowVisitor& visitor);

  // Releases the archive and the parsed parts; reading afterwards is an error.
  Status Close();

  const std::vector<SheetEntry>& Sheets() const { return info_.sheets; }

 private:
  Workbook() = default;
  Result<std::string> SheetPart(std::string_view sheetName) const;

  std::optional<ZipArchive> archive_;
  WorkbookInfo info_;
  std::vector<Relationship> relationships_;
  SharedStrings strings_;
  CellFormats formats_;
};

}  // namespace platform::xlsx
