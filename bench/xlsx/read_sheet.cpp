// Reads the benchmark workbook's sheet with our reader and prints the row and cell counts and
// the bytes of text, so the run can check that both readers saw the same sheet.
// Usage: read_sheet PATH SHEET [keep|stream]
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/xlsx/workbook.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: read_sheet PATH SHEET [keep|stream]\n");
    return 2;
  }
  const bool keep = argc < 4 || std::strcmp(argv[3], "stream") != 0;
  auto workbook = platform::xlsx::Workbook::Open(argv[1]);
  if (!workbook) {
    std::fprintf(stderr, "%s\n", workbook.error().Text().c_str());
    return 1;
  }
  size_t rows = 0, cells = 0, bytes = 0;
  if (keep) {
    auto read = workbook->ReadRows(argv[2]);
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().Text().c_str());
      return 1;
    }
    for (const auto& row : *read) {
      ++rows;
      cells += row.size();
      for (const auto& cell : row) bytes += cell.size();
    }
  } else {
    auto read = workbook->ForEachRow(argv[2], [&](size_t, std::vector<std::string>& row) {
      ++rows;
      cells += row.size();
      for (const auto& cell : row) bytes += cell.size();
      return platform::Status{};
    });
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().Text().c_str());
      return 1;
    }
  }
  std::printf("%zu rows %zu cells %zu bytes\n", rows, cells, bytes);
  return 0;
}
