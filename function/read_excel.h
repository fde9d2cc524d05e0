// The job sheet reader: reads one sheet of the job sheet workbook into job rows (header text ->
// cell text) and lists them, the passwords masked. The caller owns the returned rows. An open
// failure is printed and gives no rows; a failed sheet read or an empty sheet is returned as an
// error, which the caller reports.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace function {

// A job row of the job sheet: column header -> cell text.
using JobRow = std::map<std::string, std::string>;

// Reads sheet `sheetSelect` (letter case ignored) of the workbook at `path`, prints
// "Données associées :" and one line per job row, and returns the job rows. `opened`, when given,
// tells whether the workbook opened: no rows come both from a sheet of headers only and from a
// workbook that did not open. A sheet that cannot be read fails with "Erreur lors de la lecture
// des lignes: " and the reason, one without a row (not even headers) with "La feuille est vide ou
// introuvable"; nothing is printed then.
platform::Result<std::vector<JobRow>> ReadExcel(const std::string& path,
                                                const std::string& sheetSelect,
                                                bool* opened = nullptr);

// Whether the column under `header` holds a password: the header contains "pass", "pswd", "pasw"
// or "pwd" in any letter case (mysql_pasw, "MySQL password", DB_PWD).
bool IsPasswordHeader(std::string_view header);

// "map[k:v k:v]" in byte order of the headers, the value of every password column (above) shown
// as "********"; control bytes of headers and cells shown as platform::EscapeForDisplay shows
// them.
std::string ListingLine(const JobRow& row);

}  // namespace function
