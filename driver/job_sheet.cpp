#include "driver/job_sheet.h"

#include "function/read_excel.h"
#include "platform/xlsx/workbook.h"

namespace driver {

std::optional<std::vector<JobRow>> ReadJobSheet(const std::string& pathExcel,
                                                const std::string& sheetSelect) {
  std::vector<JobRow> rows = function::ReadExcel(pathExcel, sheetSelect);
  if (!rows.empty()) return rows;
  // No rows: either the sheet holds headers only or the workbook did not open. ReadExcel tells
  // the two apart only on the terminal, so the workbook is opened once more to know which.
  if (!platform::xlsx::Workbook::Open(pathExcel)) return std::nullopt;
  return rows;
}

}  // namespace driver
