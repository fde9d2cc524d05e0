// The pick list's model without a terminal: keys, search, scrolling and the rows drawn for
// small and large windows, wide and control characters, plus its text helpers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/picklist/model.h"
#include "platform/picklist/unicode.h"

namespace platform::picklist {
namespace {

// Two lines, so P, the number of prompt rows, is 2 wherever this prompt is used. The page steps
// and row numbers expected below depend on it.
constexpr char kPrompt[] = "What do you want to do?\nPick:";

// Builds the key press for a typed character, the one kind of key here that carries a value.
KeyPress Char(char32_t c) { return {Key::kCharacter, c}; }
const KeyPress kUp{Key::kUp}, kDown{Key::kDown}, kPgUp{Key::kPageUp}, kPgDn{Key::kPageDown},
    kHome{Key::kHome}, kEnd{Key::kEnd}, kEnter{Key::kEnter}, kRight{Key::kRight}, kLeft{Key::kLeft},
    kEscape{Key::kEscape}, kBack{Key::kBackspace}, kNothing{Key::kOther};

// Gives "e0", "e1" and so on, so an entry's text tells its position in the full list, and a digit
// can serve as a search that matches some of them.
std::vector<std::string> Numbered(int count) {
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) entries.push_back("e" + std::to_string(i));
  return entries;
}

// `text` (ASCII) padded with blanks to `width`.
std::string Pad(std::string text, int width) {
  // Counts bytes, not columns, and cuts text that is longer than `width`. A text with a two-byte
  // letter needs a width one larger, as in the LargeWindow test.
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

// Drops the highlight flags, so layout cases compare text alone; the flags have their own checks.
std::vector<std::string> Texts(const std::vector<Row>& rows) {
  std::vector<std::string> texts;
  for (const Row& row : rows) texts.push_back(row.text);
  return texts;
}

// Lets a missing highlight be compared and printed like a number.
std::string Describe(const std::optional<std::size_t>& place) {
  return place ? std::to_string(*place) : "none";
}

TEST(PicklistKeyForCode, MapsCharacterCodes) {
  // Carriage return is Enter, but line feed is an ignored key. Codes 0x80 to 0x9F are control
  // characters as well and must not reach the search text; 0xA0 is the first code above them that
  // does.
  struct Case {
    char32_t code;
    KeyPress want;
  } cases[] = {
      {13, {Key::kEnter}},    {27, {Key::kEscape}},     {3, {Key::kCtrlC}},
      {8, {Key::kBackspace}}, {127, {Key::kBackspace}}, {9, {Key::kOther}},
      {10, {Key::kOther}},    {0, {Key::kOther}},       {31, {Key::kOther}},
      {0x85, {Key::kOther}},  {0x9F, {Key::kOther}},    {'q', Char('q')},
      {' ', Char(' ')},       {0xA0, Char(0xA0)},       {U'é', Char(U'é')},
      {U'日', Char(U'日')},
  };
  for (const Case& c : cases) {
    const KeyPress got = KeyForCode(c.code);
    // The fields are printed as numbers because a control character would be unreadable in the
    // message.
    EXPECT_TRUE(got == c.want) << "code " << static_cast<unsigned>(c.code) << ": key "
                               << static_cast<int>(got.key) << " char "
                               << static_cast<unsigned>(got.character);
  }
}

TEST(PicklistCharset, FirstNonEmptyLocaleNameDecides) {
  // The order is LC_ALL, LC_CTYPE, LANG, and the first that is not empty decides alone: POSIX in
  // LC_ALL gives ASCII even though LC_CTYPE names UTF-8. The encoding is recognised as "UTF-8" or
  // "utf8", with or without a language in front and with an "@" modifier behind. A name that
  // states no encoding, such as en_US, counts as ASCII.
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* wantName;
    Charset want;
  } cases[] = {
      {"", "", "", "", Charset::kAscii},
      {"C", "", "", "C", Charset::kAscii},
      {"POSIX", "en_US.UTF-8", "", "POSIX", Charset::kAscii},
      {"", "en_US.UTF-8", "C", "en_US.UTF-8", Charset::kUtf8},
      {"", "", "fr_FR.utf8", "fr_FR.utf8", Charset::kUtf8},
      {"", "", "C.UTF-8", "C.UTF-8", Charset::kUtf8},
      {"", "UTF-8", "", "UTF-8", Charset::kUtf8},
      {"de_DE.UTF-8@euro", "", "", "de_DE.UTF-8@euro", Charset::kUtf8},
      {"de_DE.ISO-8859-15@euro", "", "", "de_DE.ISO-8859-15@euro", Charset::kAscii},
      {"", "", "en_US", "en_US", Charset::kAscii},
      {"", "", "ja_JP.eucJP", "ja_JP.eucJP", Charset::kAscii},
  };
  for (const Case& c : cases) {
    const std::string_view name = LocaleName(c.lcAll, c.lcCtype, c.lang);
    EXPECT_EQ(name, c.wantName) << c.lcAll << "|" << c.lcCtype << "|" << c.lang;
    EXPECT_EQ(CharsetOf(name), c.want) << c.lcAll << "|" << c.lcCtype << "|" << c.lang;
  }
}

TEST(PicklistUnicode, ColumnWidths) {
  // Width 0 covers control characters, combining marks and joiners. A Hangul leading consonant
  // (0x1100) takes two columns and the vowel that joins it (0x1160) none, so a syllable written in
  // parts is as wide as a composed one (0xAC00). Halfwidth forms such as 0xFF61 take one column
  // although their fullwidth neighbours take two.
  struct Case {
    char32_t code;
    int want;
  } cases[] = {
      {'a', 1},     {' ', 1},     {0x00, 0},   {0x1F, 0},     {0x7F, 0},    {0x80, 0},
      {0x9F, 0},    {0xA0, 1},    {0xAD, 1},   {U'é', 1},     {0x0301, 0},  {0x20DD, 0},
      {0x200B, 0},  {0x200D, 0},  {0xFEFF, 0}, {0x1160, 0},   {0x1100, 2},  {U'日', 2},
      {0x3000, 2},  {0xFF21, 2},  {0xFF61, 1}, {0xAC00, 2},   {0x1F600, 2}, {0x20000, 2},
      {0x2FFFD, 2}, {0xE0001, 0}, {0xFFFD, 1}, {0x10FFFF, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColumnWidth(c.code), c.want) << "U+" << std::hex << static_cast<unsigned>(c.code);
  }
}

TEST(PicklistUnicode, LowerCase) {
  // The result may differ in length from the input: "Ⱥ" takes two bytes in UTF-8 and "ⱥ" three, so
  // a byte offset in one text does not hold in the other. "İ" becomes a plain "i" without a
  // combining dot, so typing i finds it.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"WEB1 Prod", "web1 prod"},
      {"ÀÉÎÕÜÇÑØÞ", "àéîõüçñøþ"},  // Latin-1
      {"ŸĀĞŁŐŒŠŽ", "ÿāğłőœšž"},    // Latin Extended-A
      {"ǄǅƁȺ", "ǆǆɓⱥ"},            // Latin Extended-B
      {"İ", "i"},
      {"ßæ123-_", "ßæ123-_"},
      {"ΩΣДЖ", "ωσдж"},
      {"ＡＢ", "ａｂ"},
      {"日本", "日本"},
  };
  for (const Case& c : cases) EXPECT_EQ(LowerCaseUtf8(c.text), c.want) << c.text;
}

TEST(PicklistUnicode, DecodesUtf8) {
  // A byte that starts no valid sequence becomes one U+FFFD, and decoding resumes at the very next
  // byte. The three bytes of a surrogate therefore give three marks, and the "a" after a lone \xc3
  // is kept. That literal is split in two because a hex escape would otherwise take the "a" as
  // another digit.
  struct Case {
    std::string text;
    std::u32string want;
  } cases[] = {
      {"", U""},
      {"a\x01\x7f", U"a\x01\x7f"},
      {"é日😀", U"é日😀"},
      {"\xff", U"\uFFFD"},  // never a lead byte
      {"\xc3", U"\uFFFD"},  // cut short
      {"\xc3"
       "a",
       U"\uFFFDa"},                                       // continuation missing
      {"\xc0\xaf", U"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\x80z", U"\uFFFDz"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ToCodePoints(c.text) == c.want) << "\"" << c.text << "\"";
  }
}

TEST(PicklistUnicode, EncodesUtf8) {
  // Values that are not characters, a surrogate or anything past U+10FFFF, are written as U+FFFD,
  // so the output is valid UTF-8 for any input. Control characters pass through unchanged here; it
  // is drawing that leaves them out.
  struct Case {
    std::u32string codes;
    std::string want;
  } cases[] = {
      {U"", ""},
      {U"a\x7f\x80", "a\x7f\xc2\x80"},
      {U"é日😀\U0010FFFF", "é日😀\xf4\x8f\xbf\xbf"},
      {std::u32string(1, 0xD800), "\uFFFD"},
      {std::u32string(1, 0x110000), "\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUtf8(c.codes), c.want) << c.want;
}

// One key sequence on a fresh model: the last key gives `outcome`, every key before it leaves
// the list open.
struct KeyCase {
  const char* name;
  std::vector<std::string> entries;
  // Given to the model with each key, since the length of a page step depends on the window.
  int height;
  std::vector<KeyPress> keys;
  Outcome outcome;
  std::optional<std::size_t> highlighted;  // position in the full list
  // The search text as typed: case is ignored in matching but kept here.
  std::string search;
};

void RunKeyCases(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    // A fresh model for each case, so no search or highlight carries over from the one before.
    Model model(kPrompt, c.entries);
    // With no keys at all this value stands, which is how the case that only opens the list is
    // checked.
    Outcome outcome = Outcome::kOpen;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      outcome = model.Press(c.keys[i], c.height);
      if (i + 1 < c.keys.size()) {
        // An early end leaves this function, so the remaining cases of the same table are not run.
        ASSERT_EQ(outcome, Outcome::kOpen) << c.name << ": key " << i << " ended the list";
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // The highlight and the search text are read after the list has ended too, so cancelling must
    // leave them as they were.
    EXPECT_EQ(Describe(model.Highlighted()), Describe(c.highlighted)) << c.name;
    EXPECT_EQ(model.SearchText(), c.search) << c.name;
  }
}

TEST(PicklistModel, Moves) {
  const std::vector<std::string> three = {"alpha", "beta", "gamma"};
  const std::vector<std::string> thirty(Numbered(30));
  // A page step is the number of rows left for entries, H-P-1: 24 rows give 21, so page up from
  // place 29 lands on 8. Three rows leave a step of 0 and the highlight stays. When the prompt
  // takes up the whole window or more, the step is H itself: 2 on two rows, and two steps of 1 on
  // one row. Every move stops at the ends of the list and does not wrap round.
  RunKeyCases({
      {"opens on the first entry", three, 24, {}, Outcome::kOpen, 0, ""},
      {"down", three, 24, {kDown}, Outcome::kOpen, 1, ""},
      {"down stops at the last", three, 24, {kDown, kDown, kDown, kDown}, Outcome::kOpen, 2, ""},
      {"up stops at the first", three, 24, {kUp}, Outcome::kOpen, 0, ""},
      {"down then up", three, 24, {kDown, kDown, kUp}, Outcome::kOpen, 1, ""},
      {"page down is H-P-1", thirty, 24, {kPgDn}, Outcome::kOpen, 21, ""},
      {"page down stops at the last", thirty, 24, {kPgDn, kPgDn}, Outcome::kOpen, 29, ""},
      {"page up from the last", thirty, 24, {kEnd, kPgUp}, Outcome::kOpen, 8, ""},
      {"page up stops at the first", thirty, 24, {kDown, kPgUp}, Outcome::kOpen, 0, ""},
      {"page step 2 on 5 rows", thirty, 5, {kPgDn, kPgDn}, Outcome::kOpen, 4, ""},
      {"page step 0 when P = H-1", thirty, 3, {kPgDn}, Outcome::kOpen, 0, ""},
      {"page step H when P = H", thirty, 2, {kPgDn}, Outcome::kOpen, 2, ""},
      {"page step H when P > H", thirty, 1, {kPgDn, kPgDn}, Outcome::kOpen, 2, ""},
      {"end", thirty, 24, {kEnd}, Outcome::kOpen, 29, ""},
      {"home", thirty, 24, {kEnd, kHome}, Outcome::kOpen, 0, ""},
      {"other keys do nothing",
       three,
       24,
       {kDown, kNothing, KeyForCode(9), KeyForCode(10)},
       Outcome::kOpen,
       1,
       ""},
  });
}

TEST(PicklistModel, AcceptAndCancel) {
  const std::vector<std::string> three = {"alpha", "beta", "gamma"};
  // Accepting needs a highlighted entry; without a match Enter and Right cancel instead, so
  // kAccepted comes with a position. That position counts in the full list: "m" leaves only
  // "gamma", first among the matches, yet the result is 2.
  RunKeyCases({
      {"enter accepts the first", three, 24, {kEnter}, Outcome::kAccepted, 0, ""},
      {"enter accepts the highlighted", three, 24, {kDown, kEnter}, Outcome::kAccepted, 1, ""},
      {"right accepts", three, 24, {kEnd, kRight}, Outcome::kAccepted, 2, ""},
      {"carriage return accepts", three, 24, {KeyForCode(13)}, Outcome::kAccepted, 0, ""},
      {"escape cancels", three, 24, {kDown, kEscape}, Outcome::kCancelled, 1, ""},
      {"ctrl-c cancels", three, 24, {KeyForCode(3)}, Outcome::kCancelled, 0, ""},
      {"left cancels", three, 24, {kLeft}, Outcome::kCancelled, 0, ""},
      {"accept with no match cancels",
       three,
       24,
       {Char('z'), kEnter},
       Outcome::kCancelled,
       std::nullopt,
       "z"},
      {"right with no match cancels",
       three,
       24,
       {Char('z'), kRight},
       Outcome::kCancelled,
       std::nullopt,
       "z"},
      {"accept gives the position in the full list",
       three,
       24,
       {Char('m'), kEnter},
       Outcome::kAccepted,
       2,
       "m"},
  });
}

TEST(PicklistModel, Search) {
  // Each label starts with a control character and a blank. The blank also ends the hex escape,
  // which would otherwise take in the "d" and "b" of "db1".
  const std::vector<std::string> hosts = {"\x01 web1", "\x02 db1",  "\x03 WEB2",
                                          "\x04 Über", "\x05 café", "\x06 東京"};
  // Case is ignored but accents are not: "e" matches web1, WEB2 and Über, not café, so End stops
  // at 3. Each change of the search goes back to the first match, while Backspace on an empty
  // search changes nothing and keeps the highlight. Among e0 to e29, "1" matches e1, e10 to e19
  // and e21. With a page step of 2, one page down goes from e1 past e10 to e11, and further ones
  // stop at e21.
  RunKeyCases({
      {"first match highlighted", hosts, 24, {Char('d')}, Outcome::kOpen, 1, "d"},
      {"lower case finds upper case",
       hosts,
       24,
       {Char('w'), Char('e'), Char('b'), kDown},
       Outcome::kOpen,
       2,
       "web"},
      {"upper case finds lower case", hosts, 24, {Char('D'), Char('B')}, Outcome::kOpen, 1, "DB"},
      {"accented capital", hosts, 24, {Char(U'ü')}, Outcome::kOpen, 3, "ü"},
      {"accented small", hosts, 24, {Char(U'É')}, Outcome::kOpen, 4, "É"},
      {"wide characters", hosts, 24, {Char(U'京')}, Outcome::kOpen, 5, "京"},
      {"q is a search character", hosts, 24, {Char('q')}, Outcome::kOpen, std::nullopt, "q"},
      {"blank is a search character", hosts, 24, {Char(' '), kEnd}, Outcome::kOpen, 5, " "},
      {"moves among the matches", hosts, 24, {Char('1'), kDown, kDown}, Outcome::kOpen, 1, "1"},
      {"end among the matches", hosts, 24, {Char('e'), kEnd}, Outcome::kOpen, 3, "e"},
      {"home among the matches", hosts, 24, {Char('e'), kEnd, kHome}, Outcome::kOpen, 0, "e"},
      {"no match loses the highlight", hosts, 24, {Char('x')}, Outcome::kOpen, std::nullopt, "x"},
      {"moves without a match",
       hosts,
       24,
       {Char('x'), kDown, kEnd, kPgDn, kHome},
       Outcome::kOpen,
       std::nullopt,
       "x"},
      {"backspace refilters to the first match",
       hosts,
       24,
       {Char('b'), kDown, kBack},
       Outcome::kOpen,
       0,
       ""},
      {"backspace brings a match back",
       hosts,
       24,
       {Char('d'), Char('x'), KeyForCode(8)},
       Outcome::kOpen,
       1,
       "d"},
      {"backspace on an empty search keeps the highlight",
       hosts,
       24,
       {kDown, kDown, kBack},
       Outcome::kOpen,
       2,
       ""},
      {"backspace removes one whole character",
       hosts,
       24,
       {Char(U'東'), Char(U'京'), kBack},
       Outcome::kOpen,
       5,
       "東"},
      {"page down among the matches", Numbered(30), 5, {Char('1'), kPgDn}, Outcome::kOpen, 11, "1"},
      {"page down stops at the last match",
       Numbered(30),
       5,
       {Char('1'), kPgDn, kPgDn, kPgDn, kPgDn, kPgDn, kPgDn},
       Outcome::kOpen,
       21,
       "1"},
      {"accept among the matches",
       Numbered(30),
       24,
       {Char('1'), kDown, kEnter},
       Outcome::kAccepted,
       10,
       "1"},
      {"control characters in entries are searched",
       hosts,
       24,
       {Char(0x20)},
       Outcome::kOpen,
       0,
       " "},
  });
}

TEST(PicklistModel, ScrollingShowsTheHighlightAboveTheSearchRow) {
  struct Case {
    int entries;
    int height;
    int downs;  // the highlighted place
    // The entry drawn on the first list row. With H-3 list rows it is the highlighted place minus
    // H-4, but not below 0: for 24 rows, place 20 still gives 0, place 21 gives 1 and place 99
    // gives 79.
    int wantFirst;
  } cases[] = {
      {100, 24, 0, 0}, {100, 24, 20, 0}, {100, 24, 21, 1}, {100, 24, 50, 30}, {100, 24, 99, 79},
      {3, 5, 1, 0},    {3, 5, 2, 1},     {10, 4, 0, 0},    {10, 4, 1, 1},     {10, 4, 9, 9},
  };
  for (const Case& c : cases) {
    Model model("Q\nPick:", Numbered(c.entries));
    // `downs` is below the number of entries in every case, so the highlight ends exactly at that
    // place.
    for (int i = 0; i < c.downs; ++i) model.Press(kDown, c.height);
    const std::vector<Row> rows = model.Draw(20, c.height, Charset::kUtf8);
    const std::string trace = std::to_string(c.entries) + " entries, H " +
                              std::to_string(c.height) + ", place " + std::to_string(c.downs);
    // Rows 0 and 1 hold the prompt and row H-1 the search, so the entries lie between them.
    for (int row = 2; row <= c.height - 2; ++row) {
      const int shown = c.wantFirst + row - 2;
      const std::string marker = shown == c.downs ? " > " : "   ";
      const std::string want =
          shown < c.entries ? Pad(marker + "e" + std::to_string(shown), 20) : Pad("", 20);
      EXPECT_EQ(rows[row].text, want) << trace << ", row " << row;
      // The flag is checked apart from the " > " marker, because a row carries both and they must
      // agree.
      EXPECT_EQ(rows[row].highlighted, shown == c.downs) << trace << ", row " << row;
    }
  }
}

struct LayoutCase {
  // Drives the model with `keys` and compares the whole drawn window, so a shifted row or a
  // missing blank shows up.
  const char* name;
  std::string prompt;
  std::vector<std::string> entries;
  std::vector<KeyPress> keys;
  int width;
  int height;
  Charset charset;
  // One text per window row from the top, filled with blanks to `width` columns. Columns are not
  // bytes or characters: a wide character fills two.
  std::vector<std::string> want;
};

void RunLayoutCases(const std::vector<LayoutCase>& cases) {
  for (const LayoutCase& c : cases) {
    Model model(c.prompt, c.entries);
    // The outcome is not looked at; the keys used in these tables only move or type, so the list
    // stays open.
    for (const KeyPress& key : c.keys) model.Press(key, c.height);
    EXPECT_EQ(Texts(model.Draw(c.width, c.height, c.charset)), c.want) << c.name;
  }
}

TEST(PicklistLayout, SmallWindows) {
  const std::vector<std::string> three = {"alpha", "beta", "gamma"};
  // The search row has priority: it stays at the bottom of every window that has a row, and the
  // prompt gives way first, keeping one line on two rows and none on one. Three rows leave no room
  // for entries or for the no-match message. Text too long for the row is cut on the right, so a
  // long search loses its end and the "_" after it. With zero columns the rows are still counted,
  // each one empty.
  RunLayoutCases({
      {"20x5 opened",
       kPrompt,
       three,
       {},
       20,
       5,
       Charset::kUtf8,
       {" What do you want to", " Pick:              ", " > alpha            ",
        "   beta             ", " Search: _          "}},
      {"20x5 scrolled to the last",
       kPrompt,
       three,
       {kEnd},
       20,
       5,
       Charset::kUtf8,
       {" What do you want to", " Pick:              ", "   beta             ",
        " > gamma            ", " Search: _          "}},
      {"20x5 with a search",
       kPrompt,
       three,
       {Char('A'), Char('m')},
       20,
       5,
       Charset::kUtf8,
       {" What do you want to", " Pick:              ", " > gamma            ",
        "                    ", " Search: Am_        "}},
      {"no match row cut at the edge",
       kPrompt,
       three,
       {Char('z')},
       20,
       5,
       Charset::kUtf8,
       {" What do you want to", " Pick:              ", "  ! There are no cho",
        "                    ", " Search: z_         "}},
      {"3 rows: prompt and search only",
       kPrompt,
       three,
       {},
       12,
       3,
       Charset::kUtf8,
       {" What do you", " Pick:      ", " Search: _  "}},
      {"3 rows without a match: no room for the no-match row",
       kPrompt,
       three,
       {Char('z')},
       12,
       3,
       Charset::kUtf8,
       {" What do you", " Pick:      ", " Search: z_ "}},
      {"2 rows: the search row wins",
       kPrompt,
       three,
       {},
       12,
       2,
       Charset::kUtf8,
       {" What do you", " Search: _  "}},
      {"1 row", kPrompt, three, {}, 6, 1, Charset::kUtf8, {" Searc"}},
      {"search text cut at the edge",
       kPrompt,
       three,
       {Char('l'), Char('p'), Char('h'), Char('a')},
       12,
       4,
       Charset::kUtf8,
       {" What do you", " Pick:      ", " > alpha    ", " Search: lph"}},
      {"no columns", kPrompt, three, {}, 0, 3, Charset::kUtf8, {"", "", ""}},
      {"no rows", kPrompt, three, {}, 20, 0, Charset::kUtf8, {}},
      {"one prompt line",
       "Choose",
       three,
       {kDown},
       10,
       5,
       Charset::kUtf8,
       {" Choose   ", "   alpha  ", " > beta   ", "   gamma  ", " Search: _"}},
      {"three prompt lines, the empty one included",
       "a\n\nc",
       three,
       {},
       10,
       6,
       Charset::kUtf8,
       {" a        ", "          ", " c        ", " > alpha  ", "   beta   ", " Search: _"}},
  });
}

TEST(PicklistLayout, LargeWindow) {
  Model model("Sélectionner un vhost de connection?\nChoix:", Numbered(100));
  for (int i = 0; i < 40; ++i) model.Press(kDown, 60);
  const std::vector<Row> rows = model.Draw(200, 60, Charset::kUtf8);
  // 201 bytes make 200 columns, because "é" takes two bytes in UTF-8.
  std::vector<std::string> want = {Pad(" Sélectionner un vhost de connection?", 201),
                                   Pad(" Choix:", 200)};
  // 60 rows less two of prompt and one of search leave 57 for entries. Place 40 fits among them,
  // so nothing scrolls and the list starts with e0.
  for (int shown = 0; shown <= 56; ++shown) {  // rows 2 to H-2
    want.push_back(Pad((shown == 40 ? " > e" : "   e") + std::to_string(shown), 200));
  }
  while (want.size() < 59) want.push_back(Pad("", 200));
  want.push_back(Pad(" Search: _", 200));
  EXPECT_EQ(Texts(rows), want);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // Two prompt rows and place 40 put the highlight on row 42.
    EXPECT_EQ(rows[row].highlighted, row == 42) << "row " << row;
  }
}

TEST(PicklistLayout, CharactersAndWidths) {
  // Width is counted in columns. In 10 columns the marker takes 3 and three wide characters 6; a
  // fourth would need column 11, so it is left out whole and a blank fills the last column.
  // Control and zero-width characters are dropped, and a line feed inside an entry goes too,
  // although in the prompt it starts a new row. In ASCII each character that cannot be shown
  // becomes one "?" of one column, even a wide one, while combining marks vanish. Literals are
  // split where a letter would lengthen a hex escape.
  RunLayoutCases({
      {"wide characters take two columns",
       "Q",
       {"日本語", "ab"},
       {},
       12,
       4,
       Charset::kUtf8,
       {" Q          ", " > 日本語   ", "   ab       ", " Search: _  "}},
      {"a wide character crossing the edge is left out",
       "Q",
       {"日本語日本"},
       {},
       10,
       3,
       Charset::kUtf8,
       {" Q        ", " > 日本語 ", " Search: _"}},
      {"wide prompt cut",
       "東京都",
       {"a"},
       {},
       6,
       3,
       Charset::kUtf8,
       {" 東京 ", " > a  ", " Searc"}},
      {"leading control character of a host label",
       "Q",
       {std::string("\0 web1", 6), "\x01 db1"},
       {},
       12,
       4,
       Charset::kUtf8,
       {" Q          ", " >  web1    ", "    db1     ", " Search: _  "}},
      {"control characters are not shown",
       "Q\tR\x1b",
       {"a\tb\x7f"
        "c\u0085d\u009fe\nf\rg"},
       {},
       12,
       3,
       Charset::kUtf8,
       {" QR         ", " > abcdefg  ", " Search: _  "}},
      {"zero-width characters are not shown",
       "Q",
       {"e\u0301t\u200be\u200d!\ufeff"},
       {},
       10,
       3,
       Charset::kUtf8,
       {" Q        ", " > ete!   ", " Search: _"}},
      {"malformed UTF-8 shows U+FFFD",
       "Q",
       {"a\xff"
        "b"},
       {},
       9,
       3,
       Charset::kUtf8,
       {" Q       ", " > a\uFFFDb   ", " Search: "}},
      {"wide search text",
       "Q",
       {"東京"},
       {Char(U'東')},
       12,
       3,
       Charset::kUtf8,
       {" Q          ", " > 東京     ", " Search: 東_"}},
      {"ASCII shows ? for what it cannot show",
       "Sélection",
       {"Ünïcode", "日本", "e\u0301\x01x"},
       {},
       12,
       5,
       Charset::kAscii,
       {" S?lection  ", " > ?n?code  ", "   ??       ", "   ex       ", " Search: _  "}},
      {"ASCII search row",
       "Q",
       {"café"},
       {Char(U'é')},
       14,
       3,
       Charset::kAscii,
       {" Q            ", " > caf?       ", " Search: ?_   "}},
  });
}

TEST(PicklistLayout, MarksOnlyTheHighlightedRow) {
  Model model(kPrompt, {"alpha", "beta", "gamma"});
  // The key is pressed for 24 rows and the list drawn for 6, as when a window changes size in
  // between.
  model.Press(kDown, 24);
  const std::vector<Row> rows = model.Draw(20, 6, Charset::kUtf8);
  // Place 1 lies on row 3, below the two prompt rows and the first entry. The prompt and search
  // rows carry no highlight.
  const bool want[] = {false, false, false, true, false, false};
  for (std::size_t row = 0; row < rows.size(); ++row) {
    EXPECT_EQ(rows[row].highlighted, want[row]) << "row " << row << ": " << rows[row].text;
  }
}

}  // namespace
}  // namespace platform::picklist
