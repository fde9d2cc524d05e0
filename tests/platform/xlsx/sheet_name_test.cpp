// Sheet name checks and the case-insensitive comparison by simple case folding.
#include "platform/xlsx/sheet_name.h"

#include <gtest/gtest.h>

namespace platform::xlsx {
namespace {

TEST(SheetNameTest, FoldedNamesMatch) {
  const struct {
    const char* a;
    const char* b;
  } cases[] = {
      {"Jobs", "jOBS"},           {"Tâches Été", "TÂCHES ÉTÉ"},
      {"Πλάνος", "ΠΛΆΝΟΣ"},        // final sigma and capital sigma fold alike
      {"Задачи Ёж", "ЗАДАЧИ ёЖ"},  // Cyrillic, with Ё outside the basic block
      {"Ǆemal", "ǅEMAL"},          // the three forms of the DZ digraph
      {"ẞtraße", "ßTRAßE"},        // capital sharp s folds to ß
      {"\u212Aelvin", "kELVIN"},   // the Kelvin sign is a K
      {"\u13A0", "\uAB70"},        // Cherokee: lower case folds to upper case
      {"ＪＯＢＳ", "ｊｏｂｓ"},   {"Ωμέγα", "\u2126ΜΈΓΑ"},  // the Ohm sign is an omega
      {"a\xff", "A\xff"},  // bytes that are no UTF-8 compare as they are
  };
  for (const auto& c : cases) EXPECT_TRUE(SameSheetName(c.a, c.b)) << c.a << " ~ " << c.b;
}

TEST(SheetNameTest, DifferentNamesDoNotMatch) {
  const struct {
    const char* a;
    const char* b;
  } cases[] = {
      {"Jobs", "Jobs "}, {"Straße", "STRASSE"},  // only simple folding: ß is not "ss"
      {"\u0130", "i"},                           // dotted capital I has no simple folding
      {"e", "é"},        {"a\xff", "a\xfe"},
  };
  for (const auto& c : cases) EXPECT_FALSE(SameSheetName(c.a, c.b)) << c.a << " !~ " << c.b;
}

TEST(SheetNameTest, ValidNamesPass) {
  const char* cases[] = {"Jobs",
                         "a",
                         "1234567890123456789012345678901",
                         "ééééééééééééééééééééééééééééééé",  // 31 characters, 62 bytes
                         "it's",
                         "a-b_c.d e",
                         "#1 (prod)"};
  for (const char* name : cases) EXPECT_TRUE(CheckSheetName(name).has_value()) << name;
}

}  // namespace
}  // namespace platform::xlsx
