#include "platform/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(EscapeForDisplay, Table) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"sites/www/index.html", "sites/www/index.html"},
      {"dumps/données_été.sql", "dumps/données_été.sql"},
      {"日本語/ファイル", "日本語/ファイル"},
      {"emoji 😀 and no-break\u00a0space", "emoji 😀 and no-break\u00a0space"},
      {"clear\x1b[2Jscreen", "clear\\x1b[2Jscreen"},
      {"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"},
      {"over\rwrite", "over\\x0dwrite"},
      {"line\nfeed\ttab", "line\\x0afeed\\x09tab"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x01\x1f\x20\x7e\x7f", "\\x01\\x1f ~\\x7f"},
      // C1 controls, CSI (U+009B) among them, as their two UTF-8 bytes.
      {"c1 \u0080 \u009b2J \u009f", "c1 \\xc2\\x80 \\xc2\\x9b2J \\xc2\\x9f"},
      {"after c1: \u00a0\u00a1", "after c1: \u00a0\u00a1"},
      // Bytes that are not UTF-8: a raw CSI, a Latin-1 é, a cut sequence, an overlong slash.
      {"raw \x9b!", "raw \\x9b!"},
      {"caf\xe9", "caf\\xe9"},
      {"cut \xe6\x97", "cut \\xe6\\x97"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      // A backslash shown stands for an escape, so a literal one is doubled.
      {"C:\\x1b", "C:\\\\x1b"},
      {"\\", "\\\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForDisplay(c.in), c.want) << "EscapeForDisplay(" << Quote(c.in) << ")";
  }
}

}  // namespace
}  // namespace platform
