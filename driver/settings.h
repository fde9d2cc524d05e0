// The four settings read from the environment at start-up; each is empty when unset.
#pragma once

#include <string>

namespace driver {

struct Settings {
  std::string pathSsh;        // PATH_SSH: the private key file
  std::string pathConfigSsh;  // PATH_SSH_CONF: the host file
  std::string pathExcel;      // PATH_FOLDER_EXEL: the job sheet workbook
  std::string sheetSelect;    // SHEET_SELECT: the sheet of that workbook
};

}  // namespace driver
