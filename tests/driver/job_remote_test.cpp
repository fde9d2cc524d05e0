// The time stamp of the dump file names and the cell test shared by both jobs.
#include "driver/clock.h"
#include "driver/job_row.h"

#include <gtest/gtest.h>

#include <string>

namespace driver {
namespace {

TEST(TimeStampTest, LocalTimes) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::string stamp;
  } cases[] = {
      {2024, 12, 12, 8, 51, 59, "20241212_085159"},
      {2025, 1, 1, 0, 0, 0, "20250101_000000"},
      {1999, 12, 31, 23, 59, 60, "19991231_235960"},  // a leap second as localtime gives it
      {10000, 6, 5, 4, 3, 2, "100000605_040302"},
  };
  for (const Case& c : cases) {
    std::tm time{};
    time.tm_year = c.year - 1900;
    time.tm_mon = c.month - 1;
    time.tm_mday = c.day;
    time.tm_hour = c.hour;
    time.tm_min = c.minute;
    time.tm_sec = c.second;
    EXPECT_EQ(TimeStamp(time), c.stamp) << c.stamp;
  }
}

// Any cell with a text is taken, whatever it starts with: before, only texts that sorted after
// the chosen host label were, which from the 48th host on left out absolute paths, digits and
// capitals.
TEST(CellTakenTest, Cells) {
  struct Case {
    std::string cell;
    bool taken;
  } cases[] = {
      {"", false},
      {std::string(1, '\0'), true},
      {std::string("\0 web1", 6), true},
      {"\x01", true},
      {" ", true},
      {"/var/dumps/", true},
      {"2024", true},
      {"Blog", true},
      {"shop", true},
      {"\x7f", true},
      {"\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CellTaken(c.cell), c.taken) << "cell: \"" << c.cell << "\"";
  }
}

}  // namespace
}  // namespace driver
