// The sheets of the test workbooks (tests/platform/xlsx/test_workbooks.h) that cannot give job
// rows, with the text of the error that reading them gives: the job sheet reader returns it, and
// the driver ends the process with it as the fatal line.
#pragma once

#include <string>
#include <vector>

namespace function_test {

struct UnreadableSheet {
  const char* file;
  const char* sheet;
  std::string error;
};

inline std::vector<UnreadableSheet> UnreadableSheets() {
  const std::string reading = "Erreur lors de la lecture des lignes: ";
  return {
      {"good.xlsx", "", reading + "the sheet name can not be blank"},
      {"good.xlsx", "Nope", reading + "sheet Nope does not exist"},
      {"good.xlsx", "a[b]", reading + "the sheet can not contain any of the characters :\\/?*[or]"},
      {"bad_index.xlsx", "Jobs",
       reading +
           "xl/worksheets/sheet1.xml: cell A2: shared string index 5 is out of range (1 in the "
           "table)"},
      {"bomb.xlsx", "Jobs",
       reading + "zip: entry xl/worksheets/sheet1.xml inflates to more than 256 MiB"},
      {"many_sheets.xlsx", "Empty", "La feuille est vide ou introuvable"},
      {"no_rows.xlsx", "Jobs", "La feuille est vide ou introuvable"},
  };
}

}  // namespace function_test
