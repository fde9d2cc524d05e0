/* Writes the benchmark workbook with libxlsxwriter: a header row and ROWS job rows of six
 * columns (four texts, a number, a date), strings shared as Excel writes them.
 * Usage: write_sheet PATH ROWS */
#include <stdio.h>
#include <stdlib.h>
#include <xlsxwriter.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: write_sheet PATH ROWS\n");
    return 2;
  }
  long rows = strtol(argv[2], NULL, 10);
  lxw_workbook* workbook = workbook_new(argv[1]);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Jobs");
  lxw_format* day = workbook_add_format(workbook);
  format_set_num_format(day, "yyyy-mm-dd");
  const char* headers[] = {"mysql_login", "mysql_pasw", "name_base", "path_save_sql", "size_mb",
                           "last_backup"};
  for (int c = 0; c < 6; ++c) worksheet_write_string(sheet, 0, (lxw_col_t)c, headers[c], NULL);
  char text[64];
  for (long r = 1; r <= rows; ++r) {
    lxw_row_t row = (lxw_row_t)r;
    snprintf(text, sizeof text, "user%06ld", r);
    worksheet_write_string(sheet, row, 0, text, NULL);
    snprintf(text, sizeof text, "p%08lx!", (unsigned long)(r * 2654435761UL) & 0xffffffffUL);
    worksheet_write_string(sheet, row, 1, text, NULL);
    snprintf(text, sizeof text, "base_%06ld", r);
    worksheet_write_string(sheet, row, 2, text, NULL);
    snprintf(text, sizeof text, "/srv/dumps/site%06ld/", r);
    worksheet_write_string(sheet, row, 3, text, NULL);
    worksheet_write_number(sheet, row, 4, (double)r * 1.25, NULL);
    worksheet_write_number(sheet, row, 5, 45000 + (double)(r % 1000), day);
  }
  lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) {
    fprintf(stderr, "workbook_close: %s\n", lxw_strerror(error));
    return 1;
  }
  return 0;
}
