#include "driver/database_backup.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "driver/clock.h"
#include "driver/dump_command.h"
#include "driver/dump_meter.h"
#include "driver/job_row.h"
#include "driver/job_sheet.h"
#include "driver/streamed_dump.h"
#include "platform/output.h"
#include "platform/quote.h"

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

// How many seconds' names a row tries before it gives up: a name is taken only by a file of the
// same second, so more than a few mean something is wrong.
constexpr int kNameAttempts = 60;

// Waits until the clock shows another second than `stamp`, and returns its stamp.
std::string NextStamp(const LocalClock& clock, const std::string& stamp) {
  for (;;) {
    std::string next = TimeStamp(clock());
    if (next != stamp) return next;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool LocalNameTaken(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Prints the values the row runs with, the password masked.
void PrintRowValues(const DatabaseBackupState& state) {
  platform::PrintLine(kRule);
  platform::PrintLine("MySQL User: " + platform::EscapeForDisplay(state.mysqlUser));
  platform::PrintLine("MySQL Password: ********");
  platform::PrintLine("Path Save SQL: " + platform::EscapeForDisplay(state.pathSaveSql));
  platform::PrintLine("Name Base: " + platform::EscapeForDisplay(state.nameBase));
  platform::PrintLine(kRule);
}

std::unique_ptr<CommandSession> OpenBackupSession(JobRemote& remote) {
  auto session = remote.OpenSession();
  if (!session) platform::Fatal("Failed to create session for backup: " + session.error().Text());
  return std::move(*session);
}

// A row that ends the process before its dump is written leaves no directory its stream made.
[[noreturn]] void FailRow(StreamedDump& streamed, const std::string& message) {
  if (streamed.Inflated()) streamed.Inflated()->RemoveCreatedDirectories();
  platform::Fatal(message);
}

// The dump a row made on the server, and its copy streamed on the way.
struct ServerDump {
  std::string filename;  // backup/NAME_STAMP.sql
  StreamedDump streamed;
};

// Runs the streamed dump on `session` into the server's file of the clock's second. The dump file
// is made exclusively: a name taken (by a row of the same second, say) is left alone, and the row
// takes the next second's. A failed dump shows mysqldump's own words and ends the process.
ServerDump DumpOnServer(JobRemote& remote, std::unique_ptr<CommandSession> session,
                        const DatabaseBackupState& state, const std::string& localPrefix,
                        const LocalClock& clock) {
  std::string stamp = TimeStamp(clock());
  ServerDump dump;
  for (int attempt = 1;; ++attempt) {
    dump.filename = "backup/" + state.nameBase + "_" + stamp + ".sql";
    dump.streamed = StreamedDump(localPrefix + stamp + ".sql");
    DumpCommand command =
        BuildStreamedDumpCommand(state.mysqlUser, state.mysqlPswd, state.nameBase, dump.filename);
    DumpMeter meter = DumpMeter::ForStdout();
    auto ran = session->Run(command.command, command.input, [&](std::span<const char> data) {
      meter.Count(data.size());
      dump.streamed.Take(data);
    });
    meter.Erase();
    if (!ran && !dump.streamed.Taken()) {
      // mysqldump's own words on why, before the fatal line.
      for (const std::string& line : DumpErrorLines(session->ErrorOutput(), state.mysqlPswd)) {
        platform::PrintErrorLine(line);
      }
    }
    session->Close();
    if (ran) return dump;
    if (!dump.streamed.Taken()) {
      // Only a file this row made is removed.
      if (dump.streamed.Created()) RemoveFailedDump(remote, dump.filename);
      FailRow(dump.streamed, "Failed to run commandBackup: " + ran.error().Text());
    }
    if (attempt == kNameAttempts) {
      FailRow(dump.streamed, "Failed to run commandBackup: " + dump.filename +
                                 " exists, as did the names of the " +
                                 std::to_string(kNameAttempts - 1) + " seconds before it");
    }
    stamp = NextStamp(clock, stamp);
    session = OpenBackupSession(remote);
  }
}

// The local name of the dump, of the clock's second or the first later one not taken by a file
// already there.
std::string LocalDumpName(ServerDump& dump, const std::string& localPrefix,
                          const LocalClock& clock) {
  std::string localStamp = TimeStamp(clock());
  std::string localName = localPrefix + localStamp + ".sql";
  for (int attempt = 1; LocalNameTaken(localName) && attempt < kNameAttempts; ++attempt) {
    localStamp = NextStamp(clock, localStamp);
    localName = localPrefix + localStamp + ".sql";
  }
  if (LocalNameTaken(localName)) {
    FailRow(dump.streamed, "Erreur lors du téléchargement: " + localName +
                               " exists, as did the names of the " +
                               std::to_string(kNameAttempts - 1) + " seconds before it");
  }
  return localName;
}

// Keeps the streamed copy under `localName` when it decoded into exactly the server's file, and
// downloads the server's file there otherwise.
void BringDumpDown(JobRemote& remote, ServerDump& dump, const LocalClock& clock,
                   const std::string& localPrefix) {
  auto sftpClient = remote.OpenFileClient();
  if (!sftpClient) FailRow(dump.streamed, "Erreur connection: " + sftpClient.error().Text());
  const std::string localName = LocalDumpName(dump, localPrefix, clock);
  std::optional<simply_ssh::InflatedFile>& inflatedFile = dump.streamed.Inflated();
  bool inflated = false;
  if (inflatedFile && !inflatedFile->Failed()) {
    if (auto size = (*sftpClient)->FileSize(dump.filename)) {
      auto finished = inflatedFile->Finish(*size, localName);
      if (!finished) {
        FailRow(dump.streamed, "Erreur lors du téléchargement: " + finished.error().Text());
      }
      inflated = *finished;
    }
  }
  if (!inflated) {
    if (auto downloaded = (*sftpClient)->DownloadFile(dump.filename, localName); !downloaded) {
      FailRow(dump.streamed, "Erreur lors du téléchargement: " + downloaded.error().Text());
    }
  }
  platform::PrintLine("Téléchargement terminé");
  (*sftpClient)->Close();
}

void BackupRow(JobRemote& remote, const JobRow& row, DatabaseBackupState& state,
               const LocalClock& clock) {
  std::unique_ptr<CommandSession> session = OpenBackupSession(remote);
  platform::PrintLine(kRule);
  TakeDatabaseCells(row, state);
  PrintRowValues(state);
  // The compressed copy that the dump sends is decoded beside the local dump while it comes.
  const std::string localPrefix = state.pathSaveSql + state.nameBase + "_";
  ServerDump dump = DumpOnServer(remote, std::move(session), state, localPrefix, clock);
  platform::PrintLine("backup ok");
  BringDumpDown(remote, dump, clock, localPrefix);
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
