// Readers of the workbook-wide parts of an XLSX package: the content types, the workbook (sheet
// list and date system), relationships, shared strings and cell styles. Each streams its part
// from the archive and returns plain values; damaged or hostile content gives an Error naming
// the part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/xlsx/zip_archive.h"

namespace platform::xlsx {

struct SheetEntry {
  std::string name;
  std::string relationshipId;  // empty when the workbook gives none
};

struct WorkbookInfo {
  std::vector<SheetEntry> sheets;  // in workbook order
  bool date1904 = false;
};

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;
};

// Bounds on what the workbook-wide parts may list, so that a part of many tiny elements cannot
// grow into far more memory than its own size.
inline constexpr size_t kMaxSharedStrings = size_t{1} << 24;
inline constexpr size_t kMaxSheets = 65536;
inline constexpr size_t kMaxRelationships = 65536;
inline constexpr size_t kMaxCellFormats = size_t{1} << 20;
inline constexpr size_t kMaxNumberFormats = 65536;

// All strings of the shared string table in one buffer; entry i is At(i).
class SharedStrings {
 public:
  size_t Size() const { return ends_.size(); }
  std::string_view At(size_t index) const;
  // False, leaving the table as it was, when it would pass kMaxSharedStrings or 4 GiB of text.
  bool Add(std::string_view text);
  // Makes room ahead for about `count` strings of `bytes` in all, so that the table does not
  // copy itself as it grows; memory that is never written stays untouched.
  void Reserve(size_t count, size_t bytes);

 private:
  std::string text_;
  std::vector<uint32_t> ends_;
};

// The number format of each cell style (cellXfs), with the workbook's own format codes.
class CellFormats {
 public:
  struct Format {
    int numFmtId = 0;
    std::string_view code;  // empty for a built-in id
  };
  // The format of style `styleIndex`; General for a style the workbook does not define.
  Format Of(size_t styleIndex) const;

  std::vector<int> styleFormatIds;
  std::unordered_map<int, std::string> codes;
};

// Checks that [Content_Types].xml is a well-formed content types part.
Status CheckContentTypes(ZipArchive& archive, std::string_view part);
Result<WorkbookInfo> ReadWorkbookInfo(ZipArchive& archive, std::string_view part);
Result<std::vector<Relationship>> ReadRelationships(ZipArchive& archive, std::string_view part);
Result<SharedStrings> ReadSharedStrings(ZipArchive& archive, std::string_view part);
Result<CellFormats> ReadCellFormats(ZipArchive& archive, std::string_view part);

// The part name that relationship target `target` of a part in folder `sourceFolder` ("xl/")
// names: relative targets resolve against the folder, "/xl/..." from the package root. Error:
// "RELSPART: relationship target TARGET leaves the package".
Result<std::string> ResolveTarget(std::string_view relsPart, std::string_view sourceFolder,
                                  std::string_view target);

// `text` with the escapes _xHHHH_ of stored strings replaced by the characters they stand for.
std::string DecodeEscapes(std::string_view text);

}  // namespace platform::xlsx
