// Inputs that the fuzz targets (fuzz/) found to crash, hang or exhaust memory, kept as ordinary
// cases: each file under fuzz_regressions/ is fed to its parser and the whole result is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dotenv/dotenv.h"

namespace {

std::string Input(const std::string& name) {
  std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "fuzz_regressions" / name;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "cannot open " << path;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The definitions as NAME=value lines, or the error text.
std::string DotenvResult(const std::string& text) {
  auto definitions = platform::dotenv::Parse(text);
  if (!definitions) return definitions.error().Text();
  std::string out;
  for (const auto& [name, value] : *definitions) out += name + "=" + value + "\n";
  return out;
}

std::string Doubling(int lines) {
  std::string text = "A=aaaaaaaa\n";
  for (int i = 0; i < lines; ++i) text += "A=$A$A\n";
  return text;
}

TEST(FuzzRegressions, DotenvParse) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      // Every line doubled earlier values through references: gigabytes from a 1 KiB file.
      {"found by fuzz_dotenv", Input("dotenv-doubling-references"),
       "line 21: references make the values more than 1 MiB longer than the file"},
      {"17 doublings of an 8-byte value", Doubling(17),
       "line 18: references make the values more than 1 MiB longer than the file"},
      {"one reference past the limit", "A=" + std::string(400 * 1024, 'a') + "\nB=$A$A$A\n",
       "line 2: references make the values more than 1 MiB longer than the file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DotenvResult(c.text), c.expected) << c.name;
  }
}

}  // namespace
