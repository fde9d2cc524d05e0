// ReadJobSheet on workbooks written by libxlsxwriter: a sheet that cannot be read, or holds no
// row at all, ends the process with one log line; a workbook that does not open gives nothing.
#include "driver/job_sheet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/function/unreadable_sheets.h"
#include "tests/platform/xlsx/test_workbooks.h"
#include "tests/support/stdout_capture.h"

namespace driver {
namespace {

using xlsx_test::WorkbookFolder;
using xlsx_test::WorkbookPath;

TEST(JobSheetTest, RowsOrNothingWhenTheWorkbookDoesNotOpen) {
  std::optional<std::vector<JobRow>> rows;
  std::string printed = test_support::CaptureStdout(
      [&] { rows = ReadJobSheet(WorkbookPath("many_sheets.xlsx"), "jObS"); });
  EXPECT_EQ(printed, "Données associées :\nmap[name_base:middle]\n");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<JobRow>{{{"name_base", "middle"}}}));

  const std::string missing = WorkbookFolder() + "/missing.xlsx";
  printed = test_support::CaptureStdout([&] { rows = ReadJobSheet(missing, "Jobs"); });
  EXPECT_EQ(printed, "open " + missing + ": no such file or directory\n");
  EXPECT_FALSE(rows.has_value());
}

// Matches a whole standard-error text that is one log line, "YYYY/MM/DD HH:MM:SS message\n".
class LogLineMatcher : public testing::MatcherInterface<const std::string&> {
 public:
  explicit LogLineMatcher(std::string message) : message_(std::move(message)) {}

  bool MatchAndExplain(const std::string& text, testing::MatchResultListener*) const override {
    static constexpr std::string_view kStamp = "0000/00/00 00:00:00 ";
    if (text.size() < kStamp.size()) return false;
    for (size_t i = 0; i < kStamp.size(); ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      if (kStamp[i] == '0' ? !digit : text[i] != kStamp[i]) return false;
    }
    return text.substr(kStamp.size()) == message_ + "\n";
  }
  void DescribeTo(std::ostream* out) const override {
    *out << "is the log line \"" << message_ << "\"";
  }

 private:
  std::string message_;
};

testing::Matcher<const std::string&> IsLogLine(const std::string& message) {
  return testing::MakeMatcher(new LogLineMatcher(message));
}

TEST(JobSheetDeathTest, FailedSheetReadIsFatal) {
  for (const function_test::UnreadableSheet& c : function_test::UnreadableSheets()) {
    const std::string path = WorkbookPath(c.file);
    EXPECT_EXIT(ReadJobSheet(path, c.sheet), testing::ExitedWithCode(1), IsLogLine(c.error))
        << c.file << " [" << c.sheet << "]";
  }
}

}  // namespace
}  // namespace driver
