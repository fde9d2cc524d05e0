#include "driver/database_backup.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "driver/clock.h"
#include "driver/dump_command.h"
#include "driver/job_row.h"
#include "driver/job_sheet.h"
#include "platform/inflate/inflate.h"
#include "platform/output.h"
#include "platform/quote.h"
#include "simply-ssh/inflated_file.h"

namespace driver {
namespace {

void TakeDatabaseCells(const JobRow& row, DatabaseBackupState& state) {
  const CellTarget columns[] = {
      {"mysql_login", &state.mysqlUser},
      {"mysql_pasw", &state.mysqlPswd},
      {"path_save_sql", &state.pathSaveSql},
      {"name_base", &state.nameBase},
  };
  TakeCells(row, columns);
}

// Removes what a failed dump left in `dumpFile`, on a session of its own. Whether that works
// changes nothing for the caller, which ends the process with the dump's error.
void RemoveFailedDump(JobRemote& remote, const std::string& dumpFile) {
  auto session = remote.OpenSession();
  if (!session) return;
  (void)(*session)->Run(RemoveDumpCommand(dumpFile), "");
  (*session)->Close();
}

// What a streamed dump sends: a header line naming the compressor, then the compressed dump,
// decoded as it comes into a file beside the local dump, made when the header has come.
struct StreamedDump {
  std::string provisionalPath;  // where the decoded dump waits for its final name
  std::string header;           // the first line, as far as it came
  bool headerDone = false;
  std::optional<simply_ssh::InflatedFile> inflated;

  void Take(std::span<const char> data) {
    if (!headerDone) {
      std::size_t lineEnd = std::find(data.begin(), data.end(), '\n') - data.begin();
      header.append(data.data(), std::min(lineEnd, kMaxHeader + 1 - header.size()));
      if (lineEnd == data.size() && header.size() <= kMaxHeader) return;
      headerDone = true;
      // Anything else first (a login script's greeting, say) means nothing usable follows.
      if (lineEnd == data.size() || !header.starts_with(kStreamHeader)) return;
      auto format =
          platform::inflate::FormatNamed(std::string_view(header).substr(kStreamHeader.size()));
      // Without a file to decode into, the stream is dropped and the dump downloaded as it is.
      if (format) {
        auto created = simply_ssh::InflatedFile::Create(*format, provisionalPath);
        if (created) inflated = std::move(*created);
      }
      data = data.subspan(lineEnd + 1);
    }
    if (inflated) inflated->Append(data);
  }

  static constexpr std::size_t kMaxHeader = 64;
};

void BackupRow(JobRemote& remote, const JobRow& row, DatabaseBackupState& state,
               const LocalClock& clock) {
  auto session = remote.OpenSession();
  if (!session) platform::Fatal("Failed to create session for backup: " + session.error().Text());

  platform::PrintLine(kRule);
  TakeDatabaseCells(row, state);
  platform::PrintLine(kRule);
  platform::PrintLine("MySQL User: " + platform::EscapeForDisplay(state.mysqlUser));
  platform::PrintLine("MySQL Password: ********");
  platform::PrintLine("Path Save SQL: " + platform::EscapeForDisplay(state.pathSaveSql));
  platform::PrintLine("Name Base: " + platform::EscapeForDisplay(state.nameBase));
  platform::PrintLine(kRule);

  const std::string stamp = TimeStamp(clock());
  std::string filename = "backup/" + state.nameBase + "_" + stamp + ".sql";
  // The compressed copy that the dump sends is decoded beside the local dump while it comes.
  const std::string localPrefix = state.pathSaveSql + state.nameBase + "_";
  StreamedDump streamed;
  streamed.provisionalPath = localPrefix + stamp + ".sql";
  // A row that ends the process before its dump is written leaves no directory its stream made.
  auto fail = [&streamed] [[noreturn]] (const std::string& message) {
    if (streamed.inflated) streamed.inflated->RemoveCreatedDirectories();
    platform::Fatal(message);
  };
  DumpCommand dump =
      BuildStreamedDumpCommand(state.mysqlUser, state.mysqlPswd, state.nameBase, filename);
  auto ran = (*session)->Run(dump.command, dump.input,
                             [&streamed](std::span<const char> data) { streamed.Take(data); });
  if (!ran) {
    (*session)->Close();
    RemoveFailedDump(remote, filename);
    fail("Failed to run commandBackup: " + ran.error().Text());
  }
  (*session)->Close();
  platform::PrintLine("backup ok");

  auto sftpClient = remote.OpenFileClient();
  if (!sftpClient) fail("Erreur connection: " + sftpClient.error().Text());
  std::string filename2 = localPrefix + TimeStamp(clock()) + ".sql";
  bool inflated = false;
  if (streamed.inflated && !streamed.inflated->Failed()) {
    if (auto size = (*sftpClient)->FileSize(filename)) {
      auto finished = streamed.inflated->Finish(*size, filename2);
      if (!finished) fail("Erreur lors du téléchargement: " + finished.error().Text());
      inflated = *finished;
    }
  }
  if (!inflated) {
    if (auto downloaded = (*sftpClient)->DownloadFile(filename, filename2); !downloaded) {
      fail("Erreur lors du téléchargement: " + downloaded.error().Text());
    }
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
