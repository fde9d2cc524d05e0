/*
 * Reads a sheet into one header-to-text map per data row and prints the rows as a listing. The
 * first sheet row supplies the headers. ListingLine escapes the text and masks password columns
 * for the printout only; the returned rows keep the real values.
 */
#include "function/read_excel.h"

#include "platform/output.h"
#include "platform/quote.h"
#include "platform/xlsx/workbook.h"

namespace function {
namespace {

constexpr std::string_view kPasswordMask = "********";

// The pieces of a header that say its column holds a password, in lower case.
constexpr std::string_view kPasswordWords[] = {"pass", "pswd", "pasw", "pwd"};

}  // namespace

// Lowers ASCII letters, then searches for each piece anywhere in the header: "DB_PASSWORD" becomes
// "db_password", which contains "pass".
bool IsPasswordHeader(std::string_view header) {
  std::string lowered(header);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : kPasswordWords) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// Builds one line in the row's own order; a row holding only pwd = x gives "map[pwd:********]".
std::string ListingLine(const JobRow& row) {
  std::string line = "map[";
  bool first = true;
  for (const auto& [header, text] : row) {
    if (!first) line += ' ';
    first = false;
    // Cells and headers are the sheet's text: their control bytes are shown, never sent.
    line += platform::EscapeForDisplay(header);
    line += ':';
    line +=
        IsPasswordHeader(header) ? std::string(kPasswordMask) : platform::EscapeForDisplay(text);
  }
  line += ']';
  return line;
}

platform::Result<std::vector<JobRow>> ReadExcel(const std::string& path,
                                                const std::string& sheetSelect, bool* opened) {
  platform::Result<platform::xlsx::Workbook> workbook = platform::xlsx::Workbook::Open(path);
  if (opened != nullptr) *opened = workbook.has_value();
  if (!workbook) {
    platform::PrintLine(workbook.error().Text());
    return std::vector<JobRow>{};
  }
  platform::Result<platform::xlsx::Rows> rows = workbook->ReadRows(sheetSelect);
  if (!rows) return platform::Fail("Erreur lors de la lecture des lignes: " + rows.error().Text());
  // The code below relies on this check: front() needs a row, and size() - 1 would wrap around at
  // zero.
  if (rows->empty()) return platform::Fail("La feuille est vide ou introuvable");

  const std::vector<std::string>& headers = rows->front();
  std::vector<JobRow> jobRows;
  jobRows.reserve(rows->size() - 1);
  for (size_t line = 1; line < rows->size(); ++line) {
    JobRow jobRow;
    const std::vector<std::string>& cells = (*rows)[line];
    // Stops at the shorter of the two rows. With three headers and two cells the third key is
    // absent; cells beyond the last header are dropped. When a header repeats, the later column
    // wins.
    for (size_t column = 0; column < cells.size() && column < headers.size(); ++column) {
      jobRow[headers[column]] = cells[column];
    }
    jobRows.push_back(std::move(jobRow));
  }

  platform::PrintLine("Données associées :");
  for (const JobRow& jobRow : jobRows) platform::PrintLine(ListingLine(jobRow));

  platform::Status closed = workbook->Close();
  // The rows are already built, so a failed close is printed and does not discard them.
  if (!closed) platform::PrintLine(closed.error().Text());
  return jobRows;
}

}  // namespace function
