// Texts quoted and escaped for messages and for the terminal.
#include "platform/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Quote, Table) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"No such file", R"("No such file")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nfeed\ttab\rcr", R"("line\nfeed\ttab\rcr")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0byte", 8), R"("nul\x00byte")"},
      {"\x1b[31m\x7f", R"("\x1b[31m\x7f")"},
      {"téléchargé", R"("téléchargé")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},                  // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate
      {"no\xc2\xa0"
       "break",
       R"("no\u00a0break")"},
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero width space, a format character
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag, a format character
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // an emoji is printable
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << "Quote(" << c.in << ")";
}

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
