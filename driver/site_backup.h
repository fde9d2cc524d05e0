// The site backup job ("Backup site"): for every job row, copy one remote directory tree over
// SFTP into a local directory. Its two paths start empty at each run and carry over from row to
// row. Every failure ends the process with one log line; files already copied stay. A workbook
// that does not open is the one failure that returns.
#pragma once

#include <string>
#include <vector>

#include "driver/job_outcome.h"
#include "driver/job_remote.h"
#include "driver/job_row.h"

namespace simply_ssh {
class Connection;
}

namespace driver {

// Reads the job sheet and runs the job on `connection`.
JobOutcome RunSiteBackup(simply_ssh::Connection& connection, const std::string& pathExcel,
                         const std::string& sheetSelect);

// The job over the rows already read.
void RunSiteBackup(JobRemote& remote, const std::vector<JobRow>& rows);

}  // namespace driver
