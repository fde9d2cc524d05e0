#include "driver/job_row.h"

namespace driver {

bool CellTaken(const std::string& cell) { return !cell.empty(); }

}  // namespace driver
