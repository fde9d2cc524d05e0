// ReadExcel against workbooks written by libxlsxwriter (and a few built part by part): the job
// rows it returns, the listing it prints, and the errors of a failed sheet read.
#include "function/read_excel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/function/unreadable_sheets.h"
#include "tests/platform/xlsx/test_workbooks.h"
#include "tests/support/stdout_capture.h"

namespace function {
namespace {

using test_support::CaptureStdout;
using xlsx_test::WorkbookFolder;
using xlsx_test::WorkbookPath;

// Flattens rows into one text, so two lists can be compared as strings and a mismatch is readable.
// The brackets keep blanks at the edges of a header or cell visible. A row without cells still
// leaves a mark: two empty rows give "{}{}", while no rows at all give an empty text. Passwords
// appear in clear here, unlike in the listing.
std::string Show(const std::vector<JobRow>& rows) {
  std::string text;
  for (const JobRow& row : rows) {
    text += "{";
    for (const auto& [header, cell] : row) text += "[" + header + "]=[" + cell + "]";
    text += "}";
  }
  return text;
}

// The heading is printed even when there are no job rows, as headers_only.xlsx shows, and one
// map[...] line per row follows. The returned rows keep what the listing hides: jobs.xlsx must
// return the password "s3cr:t p@ss]" unchanged while printing eight asterisks, and it prints the
// same asterisks for bob's empty password.
TEST(ReadExcelTest, ReturnsAndListsJobRows) {
  const std::string heading = "Données associées :\n";
  const struct {
    const char* file;
    const char* sheet;
    std::string listing;
    // A missing cell and an empty one are different results. In duplicate_headers.xlsx the second
    // row has no mysql_login key at all, while the third has path with an empty text, listed as
    // "path:".
    std::vector<JobRow> rows;
  } cases[] = {
      {"headers_only.xlsx", "Jobs", heading, {}},
      {"gaps.xlsx",
       "Jobs",
       heading + "map[mysql_login:alice name_base:shop]\nmap[]\nmap[name_base:blog]\n",
       {{{"name_base", "shop"}, {"mysql_login", "alice"}}, {}, {{"name_base", "blog"}}}},
      {"more_cells.xlsx",
       "Jobs",
       heading + "map[mysql_login:alice name_base:shop]\nmap[name_base:blog]\n",
       {{{"name_base", "shop"}, {"mysql_login", "alice"}}, {{"name_base", "blog"}}}},
      {"duplicate_headers.xlsx",
       "Jobs",
       heading + "map[mysql_login:alice name_base:shop path:right]\nmap[name_base:blog path:left]\n"
                 "map[mysql_login:bob name_base:wiki note:n path:]\n",
       {{{"name_base", "shop"}, {"path", "right"}, {"mysql_login", "alice"}},
        {{"name_base", "blog"}, {"path", "left"}},
        {{"name_base", "wiki"}, {"path", ""}, {"mysql_login", "bob"}, {"note", "n"}}}},
      {"header_in_b.xlsx",
       "Jobs",
       heading + "map[:orphan mysql_login:alice name_base:shop]\n",
       {{{"", "orphan"}, {"name_base", "shop"}, {"mysql_login", "alice"}}}},
      {"headers_in_row2.xlsx", "Jobs", heading + "map[]\nmap[]\n", {{}, {}}},
      {"blanks.xlsx",
       "Jobs",
       heading + "map[name_base:  shop  path_save_sql: /srv/dumps/ ]\n",
       {{{"name_base", "  shop "}, {"path_save_sql", " /srv/dumps/ "}}}},
      {"jobs.xlsx",
       "JOBS",
       heading +
           "map[mysql_login:alice mysql_pasw:******** name_base:shop path_save_sql:/srv/dumps/]\n"
           "map[mysql_login:bob mysql_pasw:******** name_base:blog path_save_sql:/srv/dumps/]\n",
       {{{"path_save_sql", "/srv/dumps/"},
         {"mysql_pasw", "s3cr:t p@ss]"},
         {"mysql_login", "alice"},
         {"name_base", "shop"}},
        {{"path_save_sql", "/srv/dumps/"},
         {"mysql_pasw", ""},
         {"mysql_login", "bob"},
         {"name_base", "blog"}}}},
      {"many_sheets.xlsx",
       "jObS",
       heading + "map[name_base:middle]\n",
       {{{"name_base", "middle"}}}},
  };
  for (const auto& c : cases) {
    platform::Result<std::vector<JobRow>> rows;
    std::string printed = CaptureStdout([&] { rows = ReadExcel(WorkbookPath(c.file), c.sheet); });
    EXPECT_EQ(printed, c.listing) << c.file << " " << c.sheet;
    // This has to pass before *rows is read, since a failed result holds no rows. ASSERT leaves
    // the whole test, so the workbooks after a failing one are not tried.
    ASSERT_TRUE(rows) << c.file << " " << c.sheet << ": " << rows.error();
    EXPECT_EQ(Show(*rows), Show(c.rows)) << c.file << " " << c.sheet;
  }
}

// A workbook that cannot be opened is reported on standard output and still gives a successful
// result with no rows. A failed sheet read is the reverse: it prints nothing and returns an error.
TEST(ReadExcelTest, OpenFailurePrintsOneLineAndReturnsNothing) {
  const std::string folder = WorkbookFolder();
  // Paths are expected in cleaned form in the message: "/./missing.xlsx" is reported as
  // "/missing.xlsx", and the empty path becomes ".", which opens as a directory and fails on
  // reading.
  const struct {
    std::string path;
    std::string printed;
  } cases[] = {
      {folder + "/./missing.xlsx", "open " + folder + "/missing.xlsx: no such file or directory\n"},
      {"", "read .: is a directory\n"},
      {folder + "/not_zip.xlsx", "zip: not a valid zip file\n"},
      {folder + "/legacy.xls", "unsupported workbook file format\n"},
      {folder + "/encrypted.xlsx", "the workbook is password protected\n"},
  };
  for (const auto& c : cases) {
    // The result starts with a row in it, so the check for an empty list passes only if the call
    // really replaced the value.
    platform::Result<std::vector<JobRow>> rows = std::vector<JobRow>{{{"stale", "row"}}};
    std::string printed = CaptureStdout([&] { rows = ReadExcel(c.path, "Jobs"); });
    EXPECT_EQ(printed, c.printed) << c.path;
    ASSERT_TRUE(rows) << c.path << ": " << rows.error();
    EXPECT_TRUE(rows->empty()) << c.path << ": " << Show(*rows);
  }
}

// The error must be the only trace of the failure, without even the heading on standard output.
TEST(ReadExcelTest, FailedSheetReadIsAnError) {
  for (const function_test::UnreadableSheet& c : function_test::UnreadableSheets()) {
    platform::Result<std::vector<JobRow>> rows;
    // Starts as false, so the true expected below can only come from ReadExcel. It tells a caller
    // that the workbook itself opened and that the fault lies with the sheet.
    bool opened = false;
    std::string printed =
        CaptureStdout([&] { rows = ReadExcel(WorkbookPath(c.file), c.sheet, &opened); });
    ASSERT_FALSE(rows) << c.file << " [" << c.sheet << "]: " << Show(*rows);
    EXPECT_EQ(rows.error().Text(), c.error) << c.file << " [" << c.sheet << "]";
    EXPECT_EQ(printed, "") << c.file << " [" << c.sheet << "]";
    EXPECT_TRUE(opened) << c.file << " [" << c.sheet << "]";
  }
}

// Order follows the bytes of the header, not the alphabet: "B" (0x42) comes before "a b" (0x61),
// then "b" (0x62), and "é" last because its UTF-8 form starts with 0xC3. The mask has a fixed
// width, so neither the length of a password nor its absence shows.
TEST(ListingLineTest, SortsByteWiseAndMasksThePassword) {
  const struct {
    JobRow row;
    const char* line;
  } cases[] = {
      {{}, "map[]"},
      {{{"mysql_pasw", ""}}, "map[mysql_pasw:********]"},
      {{{"b", "2"}, {"B", "1"}, {"é", "3"}, {"a b", "x y"}}, "map[B:1 a b:x y b:2 é:3]"},
      // Every column whose header names a password, in any letter case, is masked too.
      {{{"Mysql_pasw", "hidden"}, {"mysql_pasw ", "hidden too"}, {"mysql_login", "bob"}},
       "map[Mysql_pasw:******** mysql_login:bob mysql_pasw :********]"},
      {{{"MySQL password", "a b"}, {"DB_PWD", "c"}, {"pswd", "d"}, {"PaSs", "e"}, {"path", "f"}},
       "map[DB_PWD:******** MySQL password:******** PaSs:******** path:f pswd:********]"},
      // A cell holding _x001B_]0;PWNED_x0007_ reads as ESC ] 0 ; PWNED BEL: control bytes, in
      // texts and headers alike, are shown as \xHH (a backslash as \\), never sent raw.
      {{{"note", "\x1b]0;PWNED\x07"}, {"h\x1b[2J", "a\\b \x9b \xc2\x9b \x7f"}},
       "map[h\\x1b[2J:a\\\\b \\x9b \\xc2\\x9b \\x7f note:\\x1b]0;PWNED\\x07]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListingLine(c.row), c.line) << Show({c.row});
}

// The match is on a fragment anywhere in the header, as "xpaswx" shows, and ignores letter case.
// Fragments that are too short ("pas", "pw") or broken up ("p_w_d") do not count. "passe\xcc" ends
// in an incomplete UTF-8 sequence, which must not stop the match.
TEST(ListingLineTest, PasswordHeaders) {
  const struct {
    const char* header;
    bool password;
  } cases[] = {
      {"mysql_pasw", true},   {"MySQL password", true}, {"PASS", true},      {"db_pwd", true},
      {"Pswd", true},         {"xpaswx", true},         {"", false},         {"pas", false},
      {"pw", false},          {"path_save_sql", false}, {"passe\xcc", true}, {"p_w_d", false},
      {"mysql_login", false}, {"name_base", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPasswordHeader(c.header), c.password) << c.header;
}

}  // namespace
}  // namespace function
