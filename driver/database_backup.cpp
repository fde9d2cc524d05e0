#include "driver/database_backup.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "download/inflated_file.h"
#include "driver/clock.h"
#include "driver/dump_command.h"
#include "driver/dump_meter.h"
#include "driver/job_row.h"
#include "driver/job_sheet.h"
#include "platform/digest/digest.h"
#include "platform/inflate/inflate.h"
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

// What a streamed dump sends: a header line naming the compressor and the digest, then the
// compressed dump, decoded as it comes into a file beside the local dump, made when the header
// has come. The header also tells whether the command made the dump file, or found its name
// taken.
struct StreamedDump {
  std::string provisionalPath;  // where the decoded dump waits for its final name
  std::string header;           // the first line, as far as it came
  bool headerDone = false;
  bool created = false;  // the header says the dump file was created by this row
  bool taken = false;    // the header says a file of that name was there already
  std::optional<simply_ssh::InflatedFile> inflated;

  void Take(std::span<const char> data) {
    if (!headerDone) {
      std::size_t lineEnd = std::find(data.begin(), data.end(), '\n') - data.begin();
      header.append(data.data(), std::min(lineEnd, kMaxHeader + 1 - header.size()));
      if (lineEnd == data.size() && header.size() <= kMaxHeader) return;
      headerDone = true;
      // Anything else first (a login script's greeting, say) means nothing usable follows.
      if (lineEnd == data.size() || !header.starts_with(kStreamHeader)) return;
      const std::string_view rest = std::string_view(header).substr(kStreamHeader.size());
      if (rest == kNameTaken) {
        taken = true;
        return;
      }
      created = true;
      // "FORMAT DIGEST": a stream that cannot be decoded, or proven by its digest, is dropped
      // and the dump downloaded as it is.
      const std::size_t blank = rest.find(' ');
      auto format = platform::inflate::FormatNamed(rest.substr(0, blank));
      auto digest = blank == std::string_view::npos
                        ? std::nullopt
                        : platform::digest::KindNamed(rest.substr(blank + 1));
      if (format && digest) {
        auto made = simply_ssh::InflatedFile::Create(*format, {std::string(kDigestTag), *digest},
                                                     provisionalPath);
        if (made) inflated = std::move(*made);
      }
      data = data.subspan(lineEnd + 1);
    }
    if (inflated) inflated->Append(data);
  }

  static constexpr std::size_t kMaxHeader = 64;
};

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

  // The compressed copy that the dump sends is decoded beside the local dump while it comes.
  const std::string localPrefix = state.pathSaveSql + state.nameBase + "_";
  std::string stamp = TimeStamp(clock());
  std::string filename;
  StreamedDump streamed;
  // A row that ends the process before its dump is written leaves no directory its stream made.
  auto fail = [&streamed] [[noreturn]] (const std::string& message) {
    if (streamed.inflated) streamed.inflated->RemoveCreatedDirectories();
    platform::Fatal(message);
  };
  // The dump file is made exclusively: a name taken (by a row of the same second, say) is left
  // alone, and the row takes the next second's.
  for (int attempt = 1;; ++attempt) {
    filename = "backup/" + state.nameBase + "_" + stamp + ".sql";
    streamed = StreamedDump{};
    streamed.provisionalPath = localPrefix + stamp + ".sql";
    DumpCommand dump =
        BuildStreamedDumpCommand(state.mysqlUser, state.mysqlPswd, state.nameBase, filename);
    DumpMeter meter = DumpMeter::ForStdout();
    auto ran = (*session)->Run(dump.command, dump.input, [&](std::span<const char> data) {
      meter.Count(data.size());
      streamed.Take(data);
    });
    meter.Erase();
    if (!ran && !streamed.taken) {
      // mysqldump's own words on why, before the fatal line.
      for (const std::string& line : DumpErrorLines((*session)->ErrorOutput(), state.mysqlPswd)) {
        platform::PrintErrorLine(line);
      }
    }
    (*session)->Close();
    if (ran) break;
    if (!streamed.taken) {
      // Only a file this row made is removed.
      if (streamed.created) RemoveFailedDump(remote, filename);
      fail("Failed to run commandBackup: " + ran.error().Text());
    }
    if (attempt == kNameAttempts) {
      fail("Failed to run commandBackup: " + filename + " exists, as did the names of the " +
           std::to_string(kNameAttempts - 1) + " seconds before it");
    }
    stamp = NextStamp(clock, stamp);
    session = remote.OpenSession();
    if (!session) {
      platform::Fatal("Failed to create session for backup: " + session.error().Text());
    }
  }
  platform::PrintLine("backup ok");

  auto sftpClient = remote.OpenFileClient();
  if (!sftpClient) fail("Erreur connection: " + sftpClient.error().Text());
  // The local name is not taken from a file already there either.
  std::string localStamp = TimeStamp(clock());
  std::string filename2 = localPrefix + localStamp + ".sql";
  for (int attempt = 1; LocalNameTaken(filename2) && attempt < kNameAttempts; ++attempt) {
    localStamp = NextStamp(clock, localStamp);
    filename2 = localPrefix + localStamp + ".sql";
  }
  if (LocalNameTaken(filename2)) {
    fail("Erreur lors du téléchargement: " + filename2 + " exists, as did the names of the " +
         std::to_string(kNameAttempts - 1) + " seconds before it");
  }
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
