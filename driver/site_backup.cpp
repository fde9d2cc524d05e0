/*
 * Copies one remote tree per job row. The overload taking a connection reads the sheet and wraps
 * the connection; the other walks the rows, and for each it updates the paths, opens a new SFTP
 * client, downloads and closes the client.
 */
#include "driver/site_backup.h"

#include <optional>
#include <utility>

#include "driver/job_row.h"
#include "driver/job_sheet.h"
#include "platform/output.h"
#include "platform/quote.h"

namespace driver {

JobOutcome RunSiteBackup(simply_ssh::Connection& connection, const std::string& pathExcel,
                         const std::string& sheetSelect) {
  std::optional<std::vector<JobRow>> rows = ReadJobSheet(pathExcel, sheetSelect);
  if (!rows) return JobOutcome::kSheetUnreadable;
  // The temporary remote lives until this whole statement ends, so it outlasts the job that uses
  // it.
  RunSiteBackup(*ConnectionRemote(connection), *rows);
  return JobOutcome::kDone;
}

void RunSiteBackup(JobRemote& remote, const std::vector<JobRow>& rows) {
  // Declared outside the loop so that values carry over: if row 2 fills only path_site_serveur,
  // its tree goes into the local directory of row 1.
  std::string pathSaveSite;
  std::string serveurPathSite;
  for (const JobRow& row : rows) {
    platform::PrintLine(kRule);
    const CellTarget columns[] = {
        {"path_save_site", &pathSaveSite},
        {"path_site_serveur", &serveurPathSite},
    };
    TakeCells(row, columns);
    platform::PrintLine(kRule);
    platform::PrintLine("Path save site: " + platform::EscapeForDisplay(pathSaveSite));
    platform::PrintLine(kRule);

    auto sftpClient = remote.OpenFileClient();
    if (!sftpClient) platform::Fatal("Erreur connection: " + sftpClient.error().Text());
    if (auto downloaded = (*sftpClient)->DownloadDirectory(serveurPathSite, pathSaveSite);
        !downloaded) {
      platform::Fatal("Erreur lors du téléchargement: " + downloaded.error().Text());
    }
    platform::PrintLine("Téléchargement terminé");
    (*sftpClient)->Close();
  }
}

}  // namespace driver
