#include "platform/xlsx/workbook.h"

#include "platform/files.h"
#include "platform/xlsx/ole_file.h"
#include "platform/xlsx/sheet_name.h"

namespace platform::xlsx {
namespace {

constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kWorkbookRelsPart = "xl/_rels/workbook.xml.rels";
constexpr std::string_view kWorkbookFolder = "xl/";

Status NeedPart(const ZipArchive& archive, std::string_view part) {
  if (archive.Has(part)) return {};
  return Fail("the package has no part " + std::string(part));
}

// The part of the workbook's relationship of type ".../`kind`", else `fallback` when the package
// has it, else "" (the part is optional).
Result<std::string> RelatedPart(const ZipArchive& archive,
                                const std::vector<Relationship>& relationships,
                                std::string_view kind, std::string_view fallback) {
  std::string suffix(1, '/');
  suffix += kind;
  for (const Relationship& relationship : relationships) {
    if (relationship.external || !relationship.type.ends_with(suffix)) continue;
    Result<std::string> part =
        ResolveTarget(kWorkbookRelsPart, kWorkbookFolder, relationship.target);
    if (!part) return part;
    Status present = NeedPart(archive, *part);
    if (!present) return ErrorOf(present);
    return part;
  }
  return archive.Has(fallback) ? std::string(fallback) : std::string();
}

}  // namespace

Result<Workbook> Workbook::Open(const std::string& path) {
  Result<std::string> bytes = ReadWholeFile(CleanPath(path));
  if (!bytes) return ErrorOf(bytes);
  return FromBytes(std::move(*bytes));
}

Result<Workbook> Workbook::FromBytes(std::string bytes) {
  if (IsOleFile(bytes)) {
    if (HoldsEncryptedWorkbook(bytes)) return Fail("the workbook is password protected");
    return Fail("unsupported workbook file format");
  }
  Result<ZipArchive> archive = ZipArchive::Open(std::move(bytes));
  if (!archive) return ErrorOf(archive);
  for (std::string_view part : {kContentTypesPart, kWorkbookPart, kWorkbookRelsPart}) {
    Status present = NeedPart(*archive, part);
    if (!present) return ErrorOf(present);
  }

  Workbook workbook;
  Status types = CheckContentTypes(*archive, kContentTypesPart);
  if (!types) return ErrorOf(types);
  Result<WorkbookInfo> info = ReadWorkbookInfo(*archive, kWorkbookPart);
  if (!info) return ErrorOf(info);
  workbook.info_ = std::move(*info);
  Result<std::vector<Relationship>> relationships = ReadRelationships(*archive, kWorkbookRelsPart);
  if (!relationships) return ErrorOf(relationships);
  workbook.relationships_ = std::move(*relationships);

  Result<std::string> stringsPart =
      RelatedPart(*archive, workbook.relationships_, "sharedStrings", "xl/sharedStrings.xml");
  if (!stringsPart) return ErrorOf(stringsPart);
  if (!stringsPart->empty()) {
    Result<SharedStrings> strings = ReadSharedStrings(*archive, *stringsPart);
    if (!strings) return ErrorOf(strings);
    workbook.strings_ = std::move(*strings);
  }
  Result<std::string> stylesPart =
      RelatedPart(*archive, workbook.relationships_, "styles", "xl/styles.xml");
  if (!stylesPart) return ErrorOf(stylesPart);
  if (!stylesPart->empty()) {
    Result<CellFormats> formats = ReadCellFormats(*archive, *stylesPart);
    if (!formats) return ErrorOf(formats);
    workbook.formats_ = std::move(*formats);
  }
  workbook.archive_ = std::move(*archive);
  return workbook;
}

Result<std::string> Workbook::SheetPart(std::string_view sheetName) const {
  if (!archive_) return Fail("the workbook is closed");
  Status valid = CheckSheetName(sheetName);
  if (!valid) return ErrorOf(valid);
  const SheetEntry* sheet = nullptr;
  for (const SheetEntry& entry : info_.sheets) {
    if (SameSheetName(entry.name, sheetName)) {
      sheet = &entry;
      break;
    }
  }
  if (sheet == nullptr) return Fail("sheet " + std::string(sheetName) + " does not exist");
  if (sheet->relationshipId.empty()) {
    return Fail(std::string(kWorkbookPart) + ": sheet " + sheet->name + " has no relationship id");
  }
  for (const Relationship& relationship : relationships_) {
    if (relationship.id != sheet->relationshipId) continue;
    if (relationship.external) {
      return Fail(std::string(kWorkbookRelsPart) + ": sheet " + sheet->name +
                  " is outside the package");
    }
    Result<std::string> part =
        ResolveTarget(kWorkbookRelsPart, kWorkbookFolder, relationship.target);
    if (!part) return part;
    Status present = NeedPart(*archive_, *part);
    if (!present) return ErrorOf(present);
    return part;
  }
  return Fail(std::string(kWorkbookRelsPart) + ": no relationship " + sheet->relationshipId +
              " for sheet " + sheet->name);
}

Status Workbook::ForEachRow(std::string_view sheetName, const RowVisitor& visitor) {
  Result<std::string> part = SheetPart(sheetName);
  if (!part) return ErrorOf(part);
  return ReadSheet(*archive_, *part, SheetContext{strings_, formats_, info_.date1904}, visitor);
}

Result<Rows> Workbook::ReadRows(std::string_view sheetName) {
  Result<std::string> part = SheetPart(sheetName);
  if (!part) return ErrorOf(part);
  Rows rows;
  size_t cells = 0;
  Status read = ReadSheet(*archive_, *part, SheetContext{strings_, formats_, info_.date1904},
                          [&](size_t rowIndex, std::vector<std::string>& row) -> Status {
                            cells += row.size();
                            if (cells > kMaxSheetCells) {
                              return Fail(*part + ": the sheet holds more than " +
                                          std::to_string(kMaxSheetCells) + " cells");
                            }
                            rows.resize(rowIndex);
                            rows.push_back(std::move(row));
                            return {};
                          });
  if (!read) return ErrorOf(read);
  return rows;
}

Status Workbook::Close() {
  archive_.reset();
  info_ = {};
  relationships_.clear();
  strings_ = {};
  formats_ = {};
  return {};
}

}  // namespace platform::xlsx
