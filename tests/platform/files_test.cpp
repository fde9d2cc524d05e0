/*
 * Checks path cleaning, whole-file reading and directory listing. Path cleaning is compared as
 * text alone, while the other two meet the real file system, with a temporary directory for the
 * listing.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Cleaning keeps a ".." that has nothing left to cancel, except at the root: "a/b/../../.." loses
// b, then a, and ends as "..", but "/../a" becomes "/a".
TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},        {".", "."},        {"a/b", "a/b"},
      {"a//b", "a/b"},  {"a/./b/", "a/b"}, {"a/../b", "b"},
      {"../a", "../a"}, {"/../a", "/a"},   {"a/b/../../..", ".."},
      {"/", "/"},       {"//x//", "/x"},   {"dumps/a/b", "dumps/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << "CleanPath(\"" << c.in << "\")";
}

TEST(ReadWholeFile, Errors) {
  auto missing = ReadWholeFile("/nonexistent-dir/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open /nonexistent-dir/x: no such file or directory");
  auto dir = ReadWholeFile(".");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "read .: is a directory");
}

// Directories only: not files, not links to directories, not "." or "..".
TEST(Subdirectories, NamesTheDirectoriesOnly) {
  test_support::TempDir dir;
  // Also brings the directory "a" into being, which the expected list counts on.
  test_support::WriteFile(dir.Path() + "/a/inside", "x");
  test_support::WriteFile(dir.Path() + "/file", "x");
  ASSERT_EQ(::mkdir((dir.Path() + "/b c").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("a", (dir.Path() + "/link").c_str()), 0);
  std::vector<std::string> names = Subdirectories(dir.Path());
  // Sorted because directory entries come in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b c"}));
  EXPECT_TRUE(Subdirectories(dir.Path() + "/missing").empty());
  EXPECT_TRUE(Subdirectories(dir.Path() + "/file").empty());
}

}  // namespace
}  // namespace platform
