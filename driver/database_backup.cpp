#include "driver/database_backup.h"

#include <optional>
#include <utility>

#include "driver/dump_command.h"
#include "driver/job_sheet.h"
#include "platform/output.h"

namespace driver {
namespace {

void TakeCells(const JobRow& row, DatabaseBackupState& state) {
  const std::pair<const char*, std::string*> columns[] = {
      {"mysql_login", &state.mysqlUser},
      {"mysql_pasw", &state.mysqlPswd},
      {"path_save_sql", &state.pathSaveSql},
      {"name_base", &state.nameBase},
  };
  for (const auto& [header, variable] : columns) {
    auto cell = row.find(header);
    if (cell != row.end() && CellTaken(cell->second)) *variable = cell->second;
  }
}

// Removes what a failed dump left in `dumpFile`, on a session of its own. Whether that works
// changes nothing for the caller, which ends the process with the dump's error.
void RemoveFailedDump(JobRemote& remote, const std::string& dumpFile) {
  auto session = remote.OpenSession();
  if (!session) return;
  (void)(*session)->Run(RemoveDumpCommand(dumpFile), "");
  (*session)->Close();
}

void BackupRow(JobRemote& remote, const JobRow& row, DatabaseBackupState& state,
               const LocalClock& clock) {
  auto session = remote.OpenSession();
  if (!session) platform::Fatal("Failed to create session for backup: " + session.error().Text());

  platform::PrintLine(kRule);
  TakeCells(row, state);
  platform::PrintLine(kRule);
  platform::PrintLine("MySQL User: " + state.mysqlUser);
  platform::PrintLine("MySQL Password: ********");
  platform::PrintLine("Path Save SQL: " + state.pathSaveSql);
  platform::PrintLine("Name Base: " + state.nameBase);
  platform::PrintLine(kRule);

  std::string filename = "backup/" + state.nameBase + "_" + TimeStamp(clock()) + ".sql";
  DumpCommand dump = BuildDumpCommand(state.mysqlUser, state.mysqlPswd, state.nameBase, filename);
  if (auto ran = (*session)->Run(dump.command, dump.input); !ran) {
    (*session)->Close();
    RemoveFailedDump(remote, filename);
    platform::Fatal("Failed to run commandBackup: " + ran.error().Text());
  }
  (*session)->Close();
  platform::PrintLine("backup ok");

  auto sftpClient = remote.OpenFileClient();
  if (!sftpClient) platform::Fatal("Erreur connection: " + sftpClient.error().Text());
  std::string filename2 = state.pathSaveSql + state.nameBase + "_" + TimeStamp(clock()) + ".sql";
  if (auto downloaded = (*sftpClient)->DownloadFile(filename, filename2); !downloaded) {
    platform::Fatal("Erreur lors du téléchargement: " + downloaded.error().Text());
  }
  platform::PrintLine("Téléchargement terminé");
  (*sftpClient)->Close();
}

}  // namespace

JobOutcome RunDatabaseBackup(simply_ssh::Connection& connection, const std::string& pathExcel,
                             const std::string& sheetSelect, DatabaseBackupState& state) {
  std::optional<std::vector<JobRow>> rows = ReadJobSheet(pathExcel, sheetSelect);
  if (!rows) return JobOutcome::kSheetUnreadable;
  RunDatabaseBackup(*ConnectionRemote(connection), *rows, state, LocalNow);
  return JobOutcome::kDone;
}

void RunDatabaseBackup(JobRemote& remote, const std::vector<JobRow>& rows,
                       DatabaseBackupState& state, const LocalClock& clock) {
  for (const JobRow& row : rows) BackupRow(remote, row, state, clock);
}

}  // namespace driver
