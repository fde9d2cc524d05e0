// The job sheet as both backup jobs read it: function::ReadExcel's rows, and whether the workbook
// could be opened at all. ReadExcel prints an open failure and gives no rows, the same as for a
// sheet of headers only; only the first means that nothing asked for was done.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/job_row.h"

namespace driver {

// ReadExcel(pathExcel, sheetSelect), or nothing when the workbook could not be opened (ReadExcel
// has printed why). A sheet that cannot be read, or is empty, ends the process with ReadExcel's
// error as the fatal line.
std::optional<std::vector<JobRow>> ReadJobSheet(const std::string& pathExcel,
                                                const std::string& sheetSelect);

}  // namespace driver
