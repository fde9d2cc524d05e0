#include "driver/site_backup.h"

#include "function/read_excel.h"
#include "platform/output.h"

namespace driver {

void RunSiteBackup(simply_ssh::Connection& connection, const std::string& choice,
                   const std::string& pathExcel, const std::string& sheetSelect) {
  std::vector<JobRow> rows = function::ReadExcel(pathExcel, sheetSelect);
  RunSiteBackup(*ConnectionRemote(connection), rows, choice);
}

void RunSiteBackup(JobRemote& remote, const std::vector<JobRow>& rows, const std::string& choice) {
  std::string pathSaveSite;
  std::string serveurPathSite;
  for (const JobRow& row : rows) {
    platform::PrintLine(kRule);
    if (auto cell = row.find("path_save_site");
        cell != row.end() && CellTaken(cell->second, choice)) {
      pathSaveSite = cell->second;
    }
    if (auto cell = row.find("path_site_serveur");
        cell != row.end() && CellTaken(cell->second, choice)) {
      serveurPathSite = cell->second;
    }
    platform::PrintLine(kRule);
    platform::PrintLine("Path save site: " + pathSaveSite);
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
