#include "platform/files.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},           {".", "."},         {"a/b", "a/b"},       {"a//b", "a/b"},
      {"a/./b/", "a/b"},   {"a/../b", "b"},    {"../a", "../a"},     {"/../a", "/a"},
      {"a/b/../../..", ".."}, {"/", "/"},      {"//x//", "/x"},      {"dumps/a/b", "dumps/a/b"},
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

}  // namespace
}  // namespace platform
