/*
 * Looks up each wanted header in the row and overwrites the variable only for a non-empty cell; a
 * missing column therefore acts like an empty one.
 */
#include "driver/job_row.h"

namespace driver {

bool CellTaken(const std::string& cell) { return !cell.empty(); }

void TakeCells(const JobRow& row, std::span<const CellTarget> columns) {
  for (const auto& [header, variable] : columns) {
    auto cell = row.find(header);
    if (cell != row.end() && CellTaken(cell->second)) *variable = cell->second;
  }
}

}  // namespace driver
