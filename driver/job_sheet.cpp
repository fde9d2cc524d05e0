#include "driver/job_sheet.h"

#include "function/read_excel.h"

namespace driver {

std::optional<std::vector<JobRow>> ReadJobSheet(const std::string& pathExcel,
                                                const std::string& sheetSelect) {
  bool opened = false;
  std::vector<JobRow> rows = function::ReadExcel(pathExcel, sheetSelect, &opened);
  if (!opened) return std::nullopt;
  return rows;
}

}  // namespace driver
