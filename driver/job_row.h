// A job row as both backup jobs work through it: the row the job sheet reader gives, which of its
// cells a job takes into its variables, and the rule that frames the lines a job prints for it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "function/read_excel.h"

namespace driver {

// A job row of the job sheet: column header -> cell text.
using function::JobRow;

// The 26 hyphens that frame a job row's lines.
inline constexpr std::string_view kRule = "--------------------------";

// Whether a job row's cell is taken into its variable: any cell that is not empty, whatever the
// host chosen. An empty cell keeps what the row above left.
bool CellTaken(const std::string& cell);

// A column header and the job's variable its cells go into.
using CellTarget = std::pair<const char*, std::string*>;

// Takes the cell of each column into its variable, where the row has it and CellTaken says so.
void TakeCells(const JobRow& row, std::span<const CellTarget> columns);

}  // namespace driver
