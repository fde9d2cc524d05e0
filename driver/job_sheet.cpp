/*
 * Sorts the endings of ReadExcel into rows, an empty optional or the end of the process.
 */
#include "driver/job_sheet.h"

#include <utility>

#include "function/read_excel.h"
#include "platform/output.h"

namespace driver {

std::optional<std::vector<JobRow>> ReadJobSheet(const std::string& pathExcel,
                                                const std::string& sheetSelect) {
  bool opened = false;
  platform::Result<std::vector<JobRow>> rows = function::ReadExcel(pathExcel, sheetSelect, &opened);
  if (!rows) platform::Fatal(rows.error().Text());
  // An open failure arrives as a successful, empty result, so only this flag reveals it.
  if (!opened) return std::nullopt;
  return std::move(*rows);
}

}  // namespace driver
