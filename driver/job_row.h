// A job row as both backup jobs work through it: the row the job sheet reader gives, which of its
// cells a job takes into its variables, and the rule that frames the lines a job prints for it.
#pragma once

#include <string>
#include <string_view>

#include "function/read_excel.h"

namespace driver {

// A job row of the job sheet: column header -> cell text.
using function::JobRow;

// The 26 hyphens that frame a job row's lines.
inline constexpr std::string_view kRule = "--------------------------";

// Whether a job row's cell is taken into its variable: any cell that is not empty, whatever the
// host chosen. An empty cell keeps what the row above left.
bool CellTaken(const std::string& cell);

}  // namespace driver
