#include "driver/database_backup.h"

#include <utility>

#include "driver/dump_command.h"
#include "function/read_excel.h"
#include "platform/output.h"

namespace driver {
namespace {

void TakeCells(const JobRow& row, const std::string& choice, DatabaseBackupState& state) {
  const std::pair<const char*, std::string*> columns[] = {
      {"mysql_login", &state.mysqlUser},
      {"mysql_pasw", &state.mysqlPswd},
      {"path_save_sql", &state.pathSaveSql},
      {"name_base", &state.nameBase},
  };
  for (const auto& [header, variable] : columns) {
    auto cell = row.find(header);
    if (cell != row.end() && CellTaken(cell->second, choice)) *variable = cell->second;
  }
}

void BackupRow(JobRemote& remote, const JobRow& row, const std::string& choice,
               DatabaseBackupState& state, const LocalClock& clock) {
  auto session = remote.OpenSession();
  if (!session) platform::Fatal("Failed to create session for backup: " + session.error().Text());

  platform::PrintLine(kRule);
  TakeCells(row, choice, state);
  platform::PrintLine(kRule);
  platform::PrintLine("MySQL User: " + state.mysqlUser);
  platform::PrintLine("MySQL Password: ********");
  platform::PrintLine("Path Save SQL: " + state.pathSaveSql);
  platform::PrintLine("Name Base: " + state.nameBase);
  platform::PrintLine(kRule);

  std::string filename = "backup/" + state.nameBase + "_" + TimeStamp(clock()) + ".sql";
  DumpCommand dump = BuildDumpCommand(state.mysqlUser, state.mysqlPswd, state.nameBase, filename);
  if (auto ran = (*session)->Run(dump.command, dump.input); !ran) {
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

void RunDatabaseBackup(simply_ssh::Connection& connection, const std::string& choice,
                       const std::string& pathExcel, const std::string& sheetSelect,
                       DatabaseBackupState& state) {
  std::vector<JobRow> rows = function::ReadExcel(pathExcel, sheetSelect);
  RunDatabaseBackup(*ConnectionRemote(connection), rows, choice, state, LocalNow);
}

void RunDatabaseBackup(JobRemote& remote, const std::vector<JobRow>& rows,
                       const std::string& choice, DatabaseBackupState& state,
                       const LocalClock& clock) {
  for (const JobRow& row : rows) BackupRow(remote, row, choice, state, clock);
}

}  // namespace driver
