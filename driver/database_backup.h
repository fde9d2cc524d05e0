// The database backup job ("Backup sql and download"): for every job row, dump one database on
// the server into backup/ and download the dump. The dump comes down compressed while it is made
// where the server has zstd or gzip, and is decoded locally; it is downloaded over SFTP as it is
// where it cannot, or when what came does not decode into exactly the server's file. The four
// values it reads from the rows belong to the caller and carry over from row to row, host to host
// and run to run. Every failure ends the process with one log line, after a failed dump's file is
// removed from the server; nothing is retried. A workbook that does not open is the one failure
// that returns.
#pragma once

#include <string>
#include <vector>

#include "driver/clock.h"
#include "driver/job_outcome.h"
#include "driver/job_remote.h"
#include "driver/job_row.h"

namespace simply_ssh {
class Connection;
}

namespace driver {

// What the rows left so far; starts empty when the program starts.
struct DatabaseBackupState {
  std::string mysqlUser;    // mysql_login
  std::string mysqlPswd;    // mysql_pasw
  std::string pathSaveSql;  // path_save_sql: local prefix of the dump file names
  std::string nameBase;     // name_base
};

// Reads the job sheet and runs the job on `connection` with the local clock.
JobOutcome RunDatabaseBackup(simply_ssh::Connection& connection, const std::string& pathExcel,
                             const std::string& sheetSelect, DatabaseBackupState& state);

// The job over the rows already read.
void RunDatabaseBackup(JobRemote& remote, const std::vector<JobRow>& rows,
                       DatabaseBackupState& state, const LocalClock& clock);

}  // namespace driver
