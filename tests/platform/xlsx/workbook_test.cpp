// The workbook reader against workbooks from libxlsxwriter and openpyxl and against damaged or
// hostile packages built part by part (tests/platform/xlsx/make_packages.py).
#include "platform/xlsx/workbook.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/platform/xlsx/test_workbooks.h"

namespace platform::xlsx {
namespace {

using xlsx_test::WorkbookFolder;
using xlsx_test::WorkbookPath;

// Builds one string for a whole sheet so that a failed comparison prints both sides in full. Row
// lengths and blanks stay visible: rows {"a",""} and {} give {{"a",""}{}}, with commas between
// cells but none between rows.
std::string Show(const Rows& rows) {
  std::string text = "{";
  for (const Row& row : rows) {
    text += "{";
    // The first cell writes only its opening quote and later cells put a comma before it, so a row
    // of no cells adds nothing between its braces.
    for (size_t i = 0; i < row.size(); ++i) text += (i ? ",\"" : "\"") + row[i] + "\"";
    text += "}";
  }
  return text + "}";
}

// Opens the workbook afresh for each call and takes a bare file name, which WorkbookPath joins to
// the test folder. Failures to open and failures to read come back through the same Result, so a
// caller tells them apart only by the error text.
Result<Rows> ReadSheet(const std::string& file, const std::string& sheet) {
  Result<Workbook> workbook = Workbook::Open(WorkbookPath(file));
  if (!workbook) return ErrorOf(workbook);
  return workbook->ReadRows(sheet);
}

// Builds what far.xlsx must give: "h" in A1 and "far" in AB300, with everything between them
// blank.
Rows FarRows() {
  Rows rows(300);
  rows[0] = {"h"};
  // Index 299 is sheet row 300. The 27 empty cells stand for columns A to AA, so the cell appended
  // next has index 27, which is column AB.
  rows[299] = Row(27);
  rows[299].push_back("far");
  return rows;
}

TEST(WorkbookTest, ReadsRowsAsDisplayed) {
  // One table serves both values_shared.xlsx and values_inline.xlsx, so the two must read alike.
  // The literal with the control character is split because a hex escape takes in every hex digit
  // after it: "\x01b" would be the single character 0x1b.
  const Rows values = {{"text",
                        "a\x01"
                        "b"},
                       {"42", "-3.5", "3.14", "12.50%", "2024-01-15"},
                       {"TRUE", "FALSE"},
                       {"2", "AB", "-7.00"}};
  // Tuesday 9 July 2024 at 14:05:30 under the format that column A names, as LibreOffice Calc
  // (en-US) shows it; the last row is a plain number. Built-in ids 14 and 22 are left out: Excel
  // and Calc show them in the locale's short date (7/9/2024), where this reader follows the codes
  // that the file format lists for them (mm-dd-yy, m/d/yy h:mm).
  const Rows dateFormats = {{"id 15", "9-Jul-24"},
                            {"id 16", "9-Jul"},
                            {"id 17", "Jul-24"},
                            {"id 18", "2:05 PM"},
                            {"id 19", "2:05:30 PM"},
                            {"id 20", "14:05"},
                            {"id 21", "14:05:30"},
                            {"dd/mm/yyyy", "09/07/2024"},
                            {"d mmmm yyyy", "9 July 2024"},
                            {"dddd d mmm yy", "Tuesday 9 Jul 24"},
                            {"hh:mm:ss", "14:05:30"},
                            {"yyyy-mm-dd hh:mm", "2024-07-09 14:05"},
                            {"d/m/yyyy h:mm:ss AM/PM", "9/7/2024 2:05:30 PM"},
                            {"yyyy-mm-dd", "2024-07-09"},
                            {"0.00", "45482.59"},
                            {"0.00", "1234.50"}};
  // Expected rows keep sheet positions: a blank row above or between filled ones is {}, and a
  // blank cell left of a filled one is "". The dateFormats table is used twice, so serial numbers
  // and ISO text must display the same. Its 45482.59 is the serial of 9 July 2024, 45482, plus
  // 14:05:30 as a fraction of a day, 0.587, rounded to two places.
  const struct {
    const char* file;
    const char* sheet;
    Rows rows;
  } cases[] = {
      {"headers_only.xlsx", "Jobs", {{"mysql_login", "mysql_pasw", "name_base"}}},
      {"gaps.xlsx", "Jobs", {{"name_base", "mysql_login"}, {"shop", "alice"}, {}, {"blog"}}},
      {"more_cells.xlsx",
       "Jobs",
       {{"name_base", "mysql_login"}, {"shop", "alice", "extra", "more"}, {"blog"}}},
      {"duplicate_headers.xlsx",
       "Jobs",
       {{"name_base", "path", "mysql_login", "path", "note"},
        {"shop", "left", "alice", "right"},
        {"blog", "left"},
        {"wiki", "left", "bob", "", "n"}}},
      {"header_in_b.xlsx", "Jobs", {{"", "name_base", "mysql_login"}, {"orphan", "shop", "alice"}}},
      {"blanks.xlsx", "Jobs", {{"name_base", "path_save_sql"}, {"  shop ", " /srv/dumps/ "}}},
      {"headers_in_row2.xlsx", "Jobs", {{}, {"name_base", "mysql_login"}, {"shop", "alice"}}},
      {"names.xlsx", "TÂCHES ÉTÉ", {{"latin"}}},
      {"names.xlsx", "ΠΛΆΝΟΣ", {{"greek"}}},
      {"names.xlsx", "задачи", {{"cyrillic"}}},
      {"names.xlsx", "ｊｏｂｓ", {{"fullwidth"}}},
      {"many_sheets.xlsx", "jobs", {{"name_base"}, {"middle"}}},
      {"many_sheets.xlsx", "OMEGA", {{"last"}}},
      {"many_sheets.xlsx", "Empty", {}},
      {"values_shared.xlsx", "Values", values},
      {"values_inline.xlsx", "Values", values},
      {"rich.xlsx", "Jobs", {{"note"}, {"back up now"}}},
      {"far.xlsx", "Jobs", FarRows()},
      {"iso_dates.xlsx",
       "Dates",
       {{"when", "formula", "day", "time"}, {"2024-01-15 10:30:00", "", "2024-02-29", "06:15:00"}}},
      {"dates_1904.xlsx", "Dates", {{"day"}, {"2024-01-15"}}},
      {"date_formats.xlsx", "Dates", dateFormats},      // serial numbers (libxlsxwriter)
      {"iso_date_formats.xlsx", "Dates", dateFormats},  // ISO 8601 text, t="d" (openpyxl)
      {"no_refs.xlsx",
       "Jobs",
       {{"a", "phone", "c"},
        {"inline ", "#DIV/0!", "", "", "_x0041_ A", ""},
        {},
        {},
        {"", "TRUE", ""}}},
      {"strict.xlsx", "Jobs", {{"strict"}}},
      {"absolute_target.xlsx", "Jobs", {{"name_base"}}},
      {"no_rows.xlsx", "Jobs", {}},
  };
  for (const auto& c : cases) {
    Result<Rows> rows = ReadSheet(c.file, c.sheet);
    // A failed read ends the whole test here, because the next line dereferences the result. A
    // mere difference in content is only recorded, and the loop goes on to the next case.
    ASSERT_TRUE(rows.has_value()) << c.file << " " << c.sheet << ": " << rows.error();
    EXPECT_EQ(Show(*rows), Show(c.rows)) << c.file << " " << c.sheet;
  }
}

// ForEachRow passes over a row without cells, where ReadRows on the same gaps.xlsx gives an empty
// row in its place. The row index passed to the callback is therefore the only sign of a gap.
TEST(WorkbookTest, StreamsRowsWithContent) {
  Result<Workbook> workbook = Workbook::Open(WorkbookPath("gaps.xlsx"));
  ASSERT_TRUE(workbook.has_value()) << workbook.error();
  std::string seen;
  // The callback returns a default Status for each row, which lets the reading go on to the last
  // one.
  Status read = workbook->ForEachRow("Jobs", [&](size_t rowIndex, std::vector<std::string>& cells) {
    seen += std::to_string(rowIndex) + ":" + std::to_string(cells.size()) + " ";
    return Status{};
  });
  ASSERT_TRUE(read.has_value()) << read.error();
  // Each item is the zero-based row index and the number of cells. Index 2 is absent because sheet
  // row 3 is blank, and 3:1 is sheet row 4 with its single cell "blog".
  EXPECT_EQ(seen, "0:2 1:2 3:1 ");
}

// The sheet "Jobs" exists in gaps.xlsx, so the error can come only from the closed state and not
// from a failed lookup. The Workbook object may still be called after Close and answers with an
// error.
TEST(WorkbookTest, ClosedWorkbookRefusesReads) {
  Result<Workbook> workbook = Workbook::Open(WorkbookPath("gaps.xlsx"));
  ASSERT_TRUE(workbook.has_value()) << workbook.error();
  ASSERT_TRUE(workbook->Close().has_value());
  Result<Rows> rows = workbook->ReadRows("Jobs");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().Text(), "the workbook is closed");
}

TEST(WorkbookTest, OpenErrors) {
  const std::string folder = WorkbookFolder();
  // These cases hold full paths, not the bare names that ReadSheet takes, so that the folder
  // itself and an empty path can be tried. The expected texts show the path after cleaning:
  // doubled slashes, "." and "sub/.." drop out, a trailing slash goes, and an empty path becomes
  // ".".
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {folder + "//./sub/../missing.xlsx",
       "open " + folder + "/missing.xlsx: no such file or directory"},
      {folder + "/", "read " + folder + ": is a directory"},
      {"", "read .: is a directory"},
      {folder + "/not_zip.xlsx", "zip: not a valid zip file"},
      {folder + "/empty.xlsx", "zip: not a valid zip file"},
      {folder + "/legacy.xls", "unsupported workbook file format"},
      {folder + "/encrypted.xlsx", "the workbook is password protected"},
      {folder + "/truncated.xlsx", "zip: the archive is truncated or damaged"},
      {folder + "/duplicate_part.xlsx", "zip: duplicate entry xl/workbook.xml"},
      {folder + "/strings_bomb.xlsx",
       "zip: entry xl/sharedStrings.xml inflates to more than 256 MiB"},
      {folder + "/dtd_workbook.xlsx", "xl/workbook.xml: a DTD is not allowed"},
      {folder + "/bad_xml.xlsx", "xl/workbook.xml: XML error at line 1: unclosed token"},
      {folder + "/many_sheet_entries.xlsx", "xl/workbook.xml: more than 65536 sheets"},
      {folder + "/no_workbook.xlsx", "the package has no part xl/workbook.xml"},
      {folder + "/no_content_types.xlsx", "the package has no part [Content_Types].xml"},
      {folder + "/no_rels.xlsx", "the package has no part xl/_rels/workbook.xml.rels"},
  };
  for (const auto& c : cases) {
    Result<Workbook> workbook = Workbook::Open(c.path);
    // Stops the test if a workbook opens after all, since the next line may ask for the error only
    // when there is one.
    ASSERT_FALSE(workbook.has_value()) << c.path;
    EXPECT_EQ(workbook.error().Text(), c.text) << c.path;
  }
}

// good.xlsx with its sheet part encrypted at the zip level (traditional PKWARE).
std::string ZipEncryptedWorkbook() {
  // Copies good.xlsx entry by entry into a new archive. The early returns still give the path:
  // ReadErrors then finds no encrypted entry there and fails on the error text, so a setup problem
  // shows up in that test.
  std::string path = WorkbookPath("zip_encrypted.xlsx");
  Result<std::string> good = ReadWholeFile(WorkbookPath("good.xlsx"));
  if (!good) return path;
  int error = 0;
  // Truncating starts the archive empty, so entries from an earlier run in the same folder can't
  // collide with the ones added below.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return path;
  // The final 0 leaves the bytes owned by the string good. libzip reads them in place, so that
  // string must outlive both archives.
  zip_source_t* source = zip_source_buffer(archive, good->data(), good->size(), 0);
  zip_t* from = zip_open_from_source(source, ZIP_RDONLY, nullptr);
  // The null check comes first in the condition, so a source that did not open is never asked for
  // its entry count.
  for (zip_int64_t i = 0; from != nullptr && i < zip_get_num_entries(from, 0); ++i) {
    zip_uint64_t index = static_cast<zip_uint64_t>(i);
    zip_source_t* entry = zip_source_zip(archive, from, index, 0, 0, -1);
    zip_int64_t added = zip_file_add(archive, zip_get_name(from, index, 0), entry, 0);
    // Only the sheet part is encrypted, so the workbook's other parts stay readable and the error
    // must name this entry. The index given to the encryption call is the one that zip_file_add
    // returned for the new archive.
    if (std::string(zip_get_name(from, index, 0)) == "xl/worksheets/sheet1.xml") {
      zip_file_set_encryption(archive, static_cast<zip_uint64_t>(added), ZIP_EM_TRAD_PKWARE,
                              "secret");
    }
  }
  // libzip reads the added entries only now, while it writes the new file. The source archive must
  // therefore stay open until this call is done, and is discarded afterwards without being
  // written.
  zip_close(archive);
  if (from != nullptr) zip_discard(from);
  return path;
}

TEST(WorkbookTest, ReadErrors) {
  // Prefix of the errors found inside the sheet's XML. Errors about the sheet name, the zip entry
  // or a missing part come without it.
  const std::string sheet = "xl/worksheets/sheet1.xml: ";
  const std::string chars = "the sheet can not contain any of the characters :\\/?*[or]";
  const std::string quote =
      "the first or last character of the sheet name can not be a single quote";
  const std::string length = "the sheet name length exceeds the 31 characters limit";
  // The length limit counts characters, not bytes. Each é takes two bytes in UTF-8, so accents31
  // has 62 bytes yet passes the check and fails only because no such sheet exists, while accents32
  // is one character too long.
  std::string accents31, accents32;
  for (int i = 0; i < 31; ++i) accents31 += "é";
  accents32 = accents31 + "é";
  // Names with two faults fix the order of the checks: 31 digits and a colon report the length,
  // and 'a:b reports the quote, not the colon. Numeric limits are tried one step past the end: XFE
  // is column 16385, just after XFD, and 1048577 is one row too many. A target of ../../x, taken
  // from the folder xl, climbs above the package root.
  const struct {
    std::string file;
    std::string sheet;
    std::string text;
  } cases[] = {
      {"good.xlsx", "", "the sheet name can not be blank"},
      {"good.xlsx", "12345678901234567890123456789012", length},
      {"good.xlsx", accents31, "sheet " + accents31 + " does not exist"},
      {"good.xlsx", accents32, length},
      {"good.xlsx", "1234567890123456789012345678901:", length},
      {"good.xlsx", "'Jobs", quote},
      {"good.xlsx", "Jobs'", quote},
      {"good.xlsx", "'a:b", quote},
      {"good.xlsx", "a:b", chars},
      {"good.xlsx", "a\\b", chars},
      {"good.xlsx", "a/b", chars},
      {"good.xlsx", "a?b", chars},
      {"good.xlsx", "a*b", chars},
      {"good.xlsx", "a[b", chars},
      {"good.xlsx", "a]b", chars},
      {"good.xlsx", "Nope", "sheet Nope does not exist"},
      {"good.xlsx", "Jobs ", "sheet Jobs  does not exist"},
      {"bomb.xlsx", "Jobs", "zip: entry xl/worksheets/sheet1.xml inflates to more than 256 MiB"},
      {ZipEncryptedWorkbook(), "Jobs", "zip: entry xl/worksheets/sheet1.xml is encrypted"},
      {"bad_crc.xlsx", "Jobs", "zip: read xl/worksheets/sheet1.xml: CRC error"},
      {"entity_sheet.xlsx", "Jobs", sheet + "a DTD is not allowed"},
      {"bad_index.xlsx", "Jobs",
       sheet + "cell A2: shared string index 5 is out of range (1 in the table)"},
      {"negative_index.xlsx", "Jobs",
       sheet + "cell A1: shared string index -1 is out of range (1 in the table)"},
      {"ref_xfe1.xlsx", "Jobs", sheet + "cell reference XFE1 is outside A1:XFD1048576"},
      {"ref_a1048577.xlsx", "Jobs", sheet + "cell reference A1048577 is outside A1:XFD1048576"},
      {"ref_lower.xlsx", "Jobs", sheet + "invalid cell reference a1"},
      {"row_1048577.xlsx", "Jobs", sheet + "row number 1048577 is outside 1 to 1048576"},
      {"rows_out_of_order.xlsx", "Jobs", sheet + "row 2 is out of order"},
      {"cells_out_of_order.xlsx", "Jobs", sheet + "cell B1 is out of order"},
      {"invalid_utf8.xlsx", "Jobs", sheet + "XML error at line 1: not well-formed (invalid token)"},
      {"sparse.xlsx", "Jobs", sheet + "the sheet holds more than 8388608 cells"},
      {"deep.xlsx", "Jobs", sheet + "elements nested more than 256 deep"},
      {"long_tag.xlsx", "Jobs", sheet + "more than 16 MiB without a tag delimiter"},
      {"missing_sheet_part.xlsx", "Jobs", "the package has no part xl/worksheets/missing.xml"},
      {"target_up_one.xlsx", "Jobs", "the package has no part x"},
      {"target_escape.xlsx", "Jobs",
       "xl/_rels/workbook.xml.rels: relationship target ../../x leaves the package"},
  };
  for (const auto& c : cases) {
    // ZipEncryptedWorkbook returns a full path, but ReadSheet adds the folder itself, so only the
    // part after the last slash is kept. Names without a slash pass through unchanged.
    std::string file =
        c.file.find('/') == std::string::npos ? c.file : c.file.substr(c.file.rfind('/') + 1);
    Result<Rows> rows = ReadSheet(file, c.sheet);
    // The message dereferences rows, which is sound because it is evaluated only when the
    // assertion fails, and then rows holds a value.
    ASSERT_FALSE(rows.has_value()) << c.file << " [" << c.sheet << "]: " << Show(*rows);
    EXPECT_EQ(rows.error().Text(), c.text) << c.file << " [" << c.sheet << "]";
  }
}

}  // namespace
}  // namespace platform::xlsx
