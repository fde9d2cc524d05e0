// How a backup job ended, for the session flow that ran it (RunDatabaseBackup, RunSiteBackup).
#pragma once

namespace driver {

// How a job ended when it did not end the process.
enum class JobOutcome {
  kDone,             // every job row was worked through (none, for a sheet of headers only)
  kSheetUnreadable,  // the workbook could not be opened: its error is printed, nothing was done
};

}  // namespace driver
