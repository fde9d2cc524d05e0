/* Writes the job sheet workbooks of the reader tests with libxlsxwriter, an independent writer,
 * into the folder given as the only argument. Each workbook is named after its test case. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xlsxwriter.h>

static const char* folder;

static lxw_workbook* Open(const char* name, int constantMemory) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  lxw_workbook_options options = {.constant_memory = (uint8_t)constantMemory, .tmpdir = NULL,
                                  .use_zip64 = 0};
  lxw_workbook* workbook = workbook_new_opt(path, &options);
  if (workbook == NULL) {
    fprintf(stderr, "cannot create %s\n", path);
    exit(1);
  }
  return workbook;
}

static void Close(lxw_workbook* workbook) {
  lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) {
    fprintf(stderr, "workbook_close: %s\n", lxw_strerror(error));
    exit(1);
  }
}

/* Writes `cells` (NULL ends a row, two NULLs end the table) from row `firstRow`. */
static void WriteRows(lxw_worksheet* sheet, int firstRow, const char* const* cells) {
  int row = firstRow, column = 0;
  for (const char* const* at = cells;; ++at) {
    if (*at == NULL) {
      if (at[1] == NULL) return;
      ++row;
      column = 0;
      continue;
    }
    if (**at != '\0') worksheet_write_string(sheet, (lxw_row_t)row, (lxw_col_t)column, *at, NULL);
    ++column;
  }
}

static void WriteTable(const char* file, const char* sheetName, const char* const* cells) {
  lxw_workbook* workbook = Open(file, 0);
  WriteRows(workbook_add_worksheet(workbook, sheetName), 0, cells);
  Close(workbook);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: write_workbooks FOLDER\n");
    return 2;
  }
  folder = argv[1];

  static const char* const headersOnly[] = {"mysql_login", "mysql_pasw", "name_base", NULL, NULL};
  WriteTable("headers_only.xlsx", "Jobs", headersOnly);

  /* Row 3 empty between two data rows; rows 5 and 6 hold only formatted blanks. */
  {
    lxw_workbook* workbook = Open("gaps.xlsx", 0);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Jobs");
    static const char* const cells[] = {"name_base", "mysql_login", NULL, "shop", "alice", NULL,
                                        "", NULL, "blog", NULL, NULL};
    WriteRows(sheet, 0, cells);
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    worksheet_write_blank(sheet, 4, 0, bold);
    worksheet_write_blank(sheet, 5, 3, bold);
    worksheet_write_string(sheet, 3, 3, "", NULL); /* an empty string writes no cell */
    Close(workbook);
  }

  static const char* const moreCells[] = {"name_base", "mysql_login", NULL, "shop", "alice",
                                          "extra",     "more",        NULL, "blog", NULL,
                                          NULL};
  WriteTable("more_cells.xlsx", "Jobs", moreCells);

  /* Columns B and D share a header; row 3 stops before D, row 4 has an empty D before E. */
  static const char* const duplicates[] = {
      "name_base", "path", "mysql_login", "path", "note", NULL, "shop", "left",  "alice",
      "right",     NULL,   "blog",        "left", NULL,   "wiki", "left", "bob", "",
      "n",         NULL,   NULL};
  WriteTable("duplicate_headers.xlsx", "Jobs", duplicates);

  static const char* const headerInB[] = {"", "name_base", "mysql_login", NULL, "orphan", "shop",
                                          "alice", NULL, NULL};
  WriteTable("header_in_b.xlsx", "Jobs", headerInB);

  static const char* const blanks[] = {"name_base", "path_save_sql", NULL, "  shop ",
                                       " /srv/dumps/ ", NULL, NULL};
  WriteTable("blanks.xlsx", "Jobs", blanks);

  static const char* const secondRow[] = {"name_base", "mysql_login", NULL, "shop", "alice", NULL,
                                          NULL};
  {
    lxw_workbook* workbook = Open("headers_in_row2.xlsx", 0);
    WriteRows(workbook_add_worksheet(workbook, "Jobs"), 1, secondRow);
    Close(workbook);
  }

  /* Sheet names in letter cases of several scripts. */
  {
    lxw_workbook* workbook = Open("names.xlsx", 0);
    static const char* const one[] = {"latin", NULL, NULL};
    static const char* const two[] = {"greek", NULL, NULL};
    static const char* const three[] = {"cyrillic", NULL, NULL};
    static const char* const four[] = {"fullwidth", NULL, NULL};
    WriteRows(workbook_add_worksheet(workbook, "Tâches Été"), 0, one);
    WriteRows(workbook_add_worksheet(workbook, "Πλάνος"), 0, two);
    WriteRows(workbook_add_worksheet(workbook, "Задачи"), 0, three);
    WriteRows(workbook_add_worksheet(workbook, "ＪＯＢＳ"), 0, four);
    Close(workbook);
  }

  /* Several sheets; only the middle one is read. */
  {
    lxw_workbook* workbook = Open("many_sheets.xlsx", 0);
    static const char* const first[] = {"first", NULL, "1", NULL, NULL};
    static const char* const middle[] = {"name_base", NULL, "middle", NULL, NULL};
    static const char* const last[] = {"last", NULL, NULL};
    WriteRows(workbook_add_worksheet(workbook, "Alpha"), 0, first);
    WriteRows(workbook_add_worksheet(workbook, "Jobs"), 0, middle);
    WriteRows(workbook_add_worksheet(workbook, "Omega"), 0, last);
    workbook_add_worksheet(workbook, "Empty");
    Close(workbook);
  }

  /* Values of every kind, shared strings (this workbook) or inline ones (the next). */
  for (int inlineStrings = 0; inlineStrings <= 1; ++inlineStrings) {
    lxw_workbook* workbook =
        Open(inlineStrings ? "values_inline.xlsx" : "values_shared.xlsx", inlineStrings);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Values");
    lxw_format* twoPlaces = workbook_add_format(workbook);
    format_set_num_format(twoPlaces, "0.00");
    lxw_format* isoDate = workbook_add_format(workbook);
    format_set_num_format(isoDate, "yyyy-mm-dd");
    lxw_format* percent = workbook_add_format(workbook);
    format_set_num_format_index(percent, 10); /* 0.00% */
    worksheet_write_string(sheet, 0, 0, "text", NULL);
    worksheet_write_string(sheet, 0, 1, "a\x01" "b", NULL);
    worksheet_write_number(sheet, 1, 0, 42, NULL);
    worksheet_write_number(sheet, 1, 1, -3.5, NULL);
    worksheet_write_number(sheet, 1, 2, 3.14159, twoPlaces);
    worksheet_write_number(sheet, 1, 3, 0.125, percent);
    lxw_datetime date = {.year = 2024, .month = 1, .day = 15};
    worksheet_write_datetime(sheet, 1, 4, &date, isoDate);
    worksheet_write_boolean(sheet, 2, 0, 1, NULL);
    worksheet_write_boolean(sheet, 2, 1, 0, NULL);
    worksheet_write_formula_num(sheet, 3, 0, "=1+1", NULL, 2);
    worksheet_write_formula_str(sheet, 3, 1, "=\"A\"&\"B\"", NULL, "AB");
    worksheet_write_formula_num(sheet, 3, 2, "=B2*2", twoPlaces, -7);
    Close(workbook);
  }

  /* One date and time, Tuesday 9 July 2024 at 14:05:30, a row under each number format: the
   * built-in ids 15 to 21 and codes of the workbook's own; column A names the format (its id or
   * its code). The last two rows hold numbers under 0.00: that time's serial and a plain number.
   * make_packages.py writes the same rows with the dates as ISO 8601 text. */
  {
    static const struct {
      const char* label;
      int id; /* a built-in format, or 0 for the code in `label` */
    } formats[] = {{"id 15", 15},
                   {"id 16", 16},
                   {"id 17", 17},
                   {"id 18", 18},
                   {"id 19", 19},
                   {"id 20", 20},
                   {"id 21", 21},
                   {"dd/mm/yyyy", 0},
                   {"d mmmm yyyy", 0},
                   {"dddd d mmm yy", 0},
                   {"hh:mm:ss", 0},
                   {"yyyy-mm-dd hh:mm", 0},
                   {"d/m/yyyy h:mm:ss AM/PM", 0},
                   {"yyyy-mm-dd", 0},
                   {"0.00", 0}};
    lxw_workbook* workbook = Open("date_formats.xlsx", 0);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Dates");
    lxw_datetime when = {.year = 2024, .month = 7, .day = 9, .hour = 14, .min = 5, .sec = 30};
    lxw_row_t row = 0;
    for (size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i, ++row) {
      lxw_format* format = workbook_add_format(workbook);
      if (formats[i].id != 0) {
        format_set_num_format_index(format, (uint8_t)formats[i].id);
      } else {
        format_set_num_format(format, formats[i].label);
      }
      worksheet_write_string(sheet, row, 0, formats[i].label, NULL);
      worksheet_write_datetime(sheet, row, 1, &when, format);
    }
    lxw_format* twoPlaces = workbook_add_format(workbook);
    format_set_num_format(twoPlaces, "0.00");
    worksheet_write_string(sheet, row, 0, "0.00", NULL);
    worksheet_write_number(sheet, row, 1, 1234.5, twoPlaces);
    Close(workbook);
  }

  /* A rich string: runs of formatted text. */
  {
    lxw_workbook* workbook = Open("rich.xlsx", 0);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Jobs");
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    lxw_rich_string_tuple plain = {.format = NULL, .string = "back "};
    lxw_rich_string_tuple strong = {.format = bold, .string = "up"};
    lxw_rich_string_tuple tail = {.format = NULL, .string = " now"};
    lxw_rich_string_tuple* runs[] = {&plain, &strong, &tail, NULL};
    worksheet_write_string(sheet, 0, 0, "note", NULL);
    worksheet_write_rich_string(sheet, 1, 0, runs, NULL);
    Close(workbook);
  }

  /* A job sheet with its columns out of order; the second job has an empty password. */
  static const char* const jobs[] = {
      "path_save_sql", "mysql_pasw", "mysql_login", "name_base", NULL, "/srv/dumps/",
      "s3cr:t p@ss]",  "alice",      "shop",        NULL,        "/srv/dumps/", "",
      "bob",           "blog",       NULL,          NULL};
  WriteTable("jobs.xlsx", "Jobs", jobs);

  /* Content far down and to the right: rows 1 and 300, columns A and AB. */
  {
    lxw_workbook* workbook = Open("far.xlsx", 0);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Jobs");
    worksheet_write_string(sheet, 0, 0, "h", NULL);
    worksheet_write_string(sheet, 299, 27, "far", NULL);
    Close(workbook);
  }
  return 0;
}
