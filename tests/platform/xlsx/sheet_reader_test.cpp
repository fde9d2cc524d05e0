// Date cells stored as ISO 8601 text (t="d"): shown through the cell's date format, or as the
// date itself under General or before the date system's first day.
#include "platform/xlsx/sheet_reader.h"

#include <gtest/gtest.h>

namespace platform::xlsx {
namespace {

TEST(DisplayIsoDateTest, ShowsDates) {
  const CellFormats::Format general{};
  const CellFormats::Format isoDay{164, "yyyy-mm-dd"};
  const struct {
    const char* iso;
    CellFormats::Format format;
    bool date1904;
    const char* text;
  } cases[] = {
      {"2024-01-15", general, false, "2024-01-15"},
      {"2024-01-15T10:30:00Z", general, false, "2024-01-15 10:30:00"},
      {"2024-01-15T10:30:00.250+02:00", general, false, "2024-01-15 10:30:00"},
      {"10:30", general, false, "10:30:00"},
      {"2024-01-15", isoDay, false, "2024-01-15"},
      {"2024-01-15", isoDay, true, "2024-01-15"},
      {"1900-02-28", isoDay, false, "1900-02-28"},
      {"1900-03-01", isoDay, false, "1900-03-01"},
      {"1904-01-01", isoDay, true, "1904-01-01"},
      {"1899-12-31", isoDay, false, "1899-12-31"},  // before the 1900 system's first day
      {"1903-12-31", isoDay, true, "1903-12-31"},   // before the 1904 system's first day
      {"2023-02-29", isoDay, false, "2023-02-29"},  // no such day: shown as written
      {"2024-13-01", isoDay, false, "2024-13-01"},
      {"2024-01-15T25:00", isoDay, false, "2024-01-15T25:00"},
      {"soon", isoDay, false, "soon"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayIsoDate(c.iso, c.format, c.date1904), c.text)
        << c.iso << " format " << c.format.numFmtId << (c.date1904 ? " 1904" : " 1900");
  }
}

}  // namespace
}  // namespace platform::xlsx
