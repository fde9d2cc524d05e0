/*
 * Feeds the same input to a fast path and to its slow reference and compares the resulting texts.
 * For numbers, Values builds a list from a fixed seed, and each Format is parsed once and then
 * asked for the whole list under both date systems. For XML, Outcome runs a document through
 * ParseTextInSteps into a new Recorder, which flattens the events, and appends the final status,
 * so one string comparison covers both. The reference supplies the expected text, so a new input
 * needs no answer written by hand; only ParsedOnceIsReusable carries literal expectations.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/xlsx/number_format.h"
#include "platform/xlsx/xml_part.h"

// The workbook reader's fast paths against their slow references, over many inputs: any
// divergence is a bug in the fast path. Number formats (shortest digits, General's shortcuts, a
// code parsed once) against printf's digits and a code parsed per call; the XML scanner against
// expat alone, event by event and error by error.

namespace platform::xlsx {
namespace {

// One id and code pair, handed unchanged to NumberFormat, FormatNumber and FormatNumberByPrintf.
// Built-in entries leave the code empty, so the id alone picks the format; custom codes go under
// id 164.
struct Format {
  int id;
  const char* code;
};

// General three ways, the built-in number, date and time formats, and custom codes that take
// digits from the value in every way the renderer does (fixed, scaled, scientific, fractions,
// General inside a code, sections and conditions, locale dates).
constexpr Format kFormats[] = {
    {0, ""},
    {0, "General"},
    {164, "GENERAL"},
    {1, ""},
    {2, ""},
    {3, ""},
    {4, ""},
    {8, ""},
    {9, ""},
    {10, ""},
    {11, ""},
    {12, ""},
    {13, ""},
    {14, ""},
    {22, ""},
    {44, ""},
    {47, ""},
    {48, ""},
    {164, "0.000000000000"},
    {164, "#,##0.0,,"},
    {164, "0.0%%"},
    {164, "#.##"},
    {164, ".0E+0"},
    {164, "000.00E-00"},
    {164, "# ?\?/16"},
    {164, "?\?/?\?\?"},
    {164, "General\" kg\""},
    {164, "[>=1000]#,##0;[<0]-0.0;General"},
    {164, "0;-0;\"zero\";@"},
    {164, "yyyy-mm-dd hh:mm:ss.000"},
    {164, "[h]:mm:ss.00 AM/PM"},
    {164, "# ?\? / ?\?\?\?\?\?\?\?\?"},
    {164, "0#######0.##0##0######00######0"},
    {164, "[Red][<-25]General;[Blue][>25]General;[Green]General"},
    {164, "[$-40C]dddd d mmmm yyyy hh .00 .000"},
};

// 17 significant digits are enough to read the same double back, so neighbours one step apart stay
// distinct in a failure message. The longest such text has 24 characters, well within the buffer.
std::string Shown(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::vector<double> Values() {
  std::vector<double> values = {
      0.0,
      -0.0,
      1,
      -1,
      0.1,
      0.1 + 0.2,
      1.25,
      45001,
      99999999999,
      99999999999.5,
      100000000000,
      std::nextafter(1e11, 0.0),
      std::nextafter(1e11, 1e12),
      1e15,
      1e15 - 1,
      9007199254740993.0,
      1e-10,
      0.000012345678,
      9.999995e-5,
      0.9999999999,
      9.9999999999995,
      123456789.0123456789,
      DBL_MAX,
      DBL_MIN,
      std::numeric_limits<double>::denorm_min(),
      -DBL_MAX,
  };
  // The constant seed repeats the same draws on each run. The loops below share this one
  // generator, so adding or removing a draw changes the values that come after it.
  std::mt19937_64 random(20260105);
  // Bit patterns over the whole range of finite doubles.
  for (int i = 0; i < 3000; ++i) {
    // Reinterpreting 64 random bits spreads the values evenly over the exponents, where a uniform
    // distribution would hardly ever give a small one. Patterns with all exponent bits set are NaN
    // or infinity and are dropped, about one in 2048.
    double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
  }
  // Whole numbers of every size, and their negatives.
  for (int i = 0; i < 2000; ++i) {
    // A shift of 0 to 63 leaves between 64 bits and 1, so short and long numbers come up equally
    // often. Above 2^53 the cast rounds to the nearest double. A zero negated below becomes -0.0.
    double whole = static_cast<double>(random() >> (random() % 64));
    values.push_back(i % 2 == 0 ? whole : -whole);
  }
  // Short decimals, as typed into a sheet: k / 10^d.
  for (int i = 0; i < 3000; ++i) {
    double scale = std::pow(10.0, static_cast<double>(random() % 12));
    // Both operands are whole numbers below 2^53, so the single rounding of the division gives the
    // double that typing the decimal would give: 12345 with a scale of 100 becomes the double for
    // 123.45.
    values.push_back(static_cast<double>(random() % 100000000000) / scale);
  }
  // Tiny and huge magnitudes of every exponent.
  std::uniform_real_distribution<double> mantissa(1, 10);
  for (int exponent = -320; exponent <= 308; ++exponent) {
    // Below about 2.2e-308 the products are subnormal and keep fewer significant bits, down to a
    // handful at 1e-320.
    values.push_back(mantissa(random) * std::pow(10.0, exponent));
  }
  // Next to powers of ten and to halves of the last digit shown, where rounding turns.
  for (int exponent = -12; exponent <= 16; ++exponent) {
    double power = std::pow(10.0, exponent);
    // Each edge is tried with the doubles just below and just above it, since a shortcut may round
    // one of the three the wrong way. For power 1, 9.99999 under 0.00E+00 must carry into a new
    // digit and show 1.00E+01.
    for (double edge : {power, 5 * power, 9.5 * power, 9.99999 * power, 1.000005 * power}) {
      values.push_back(edge);
      values.push_back(std::nextafter(edge, 0.0));
      values.push_back(std::nextafter(edge, DBL_MAX));
    }
  }
  // Dates and times of the sheets' range, to the millisecond.
  std::uniform_real_distribution<double> serial(0, 2958466);
  // The upper bound is the first serial after 9999-12-31 and is itself excluded. In the 1904
  // system the last day is 2957003, so the top of this range also reaches the fallback to General
  // there.
  for (int i = 0; i < 1000; ++i) values.push_back(serial(random));
  return values;
}

TEST(NumberFormatFast, MatchesThePrintfPath) {
  const std::vector<double> values = Values();
  int mismatches = 0;
  for (const Format& format : kFormats) {
    // Parsed outside the value loop on purpose: about 10,000 values in both date systems go
    // through one object, so anything a call left behind in it would show up as a mismatch.
    const NumberFormat parsed(format.id, format.code);
    for (bool date1904 : {false, true}) {
      for (double value : values) {
        std::string want = FormatNumberByPrintf(value, format.id, format.code, date1904);
        std::string fast = parsed.Format(value, date1904);
        // The one-shot FormatNumber is checked too, but only when the parsed format already
        // agrees. If a failure message shows two equal texts, it was FormatNumber that differed.
        if (fast == want && FormatNumber(value, format.id, format.code, date1904) == want) continue;
        ADD_FAILURE() << "NumberFormat(" << format.id << ", \"" << format.code << "\").Format("
                      << Shown(value) << ", " << date1904 << ") = \"" << fast
                      << "\", the printf path \"" << want << "\"";
        // Ends the whole test after 20 reports, since one broken shortcut could otherwise fail for
        // thousands of values.
        if (++mismatches == 20) return;
      }
    }
  }
}

// A format parsed once gives the same texts whatever it was asked before.
TEST(NumberFormatFast, ParsedOnceIsReusable) {
  const struct {
    int id;
    const char* code;
    double value;
    const char* want;
  } cases[] = {
      {0, "", 1.25, "1.25"},
      {0, "", -1.25, "-1.25"},
      {0, "", 1099511627776, "1.09951E+12"},
      {164, "yyyy-mm-dd", 45000, "2023-03-15"},
      {164, "yyyy-mm-dd", 45001.75, "2023-03-16"},
      {4, "", -1234.5, "-1,234.50"},
      {164, "0.00;[Red](0.00);\"nil\"", 0, "nil"},
  };
  const NumberFormat general(0, "");
  const NumberFormat day(164, "yyyy-mm-dd");
  // The second pass asks for the same values once the shared formats have served the others:
  // General gives 1.25 again after having shown 1.09951E+12.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      const NumberFormat own(c.id, c.code);
      // The three General cases share one object and the two yyyy-mm-dd cases another; the rest
      // use the one just parsed. The string_view is needed because == on two const char* would
      // compare addresses. The reference binds without a copy, and own lives until the end of the
      // iteration.
      const NumberFormat& shared = c.id == 0 ? general : std::string_view(c.code) == "yyyy-mm-dd" ? day : own;
      EXPECT_EQ(shared.Format(c.value, false), c.want)
          << "pass " << pass << ": NumberFormat(" << c.id << ", \"" << c.code << "\").Format("
          << Shown(c.value) << ")";
    }
  }
}

// Writes down every event as one line; adjacent texts are one (expat splits text anywhere).
class Recorder : public XmlHandler {
 public:
  // An empty stopAt means the handler never fails by itself.
  explicit Recorder(std::string stopAt = "") : stopAt_(std::move(stopAt)) {}
  Status Start(const char* name, const char** attributes) override {
    log_ << "\n<" << name;
    // The array alternates names and values and ends with a null name. The brackets keep blanks
    // inside a name or value visible in the log.
    for (const char** at = attributes; *at != nullptr; at += 2) {
      log_ << " [" << at[0] << "]=[" << at[1] << "]";
    }
    inText_ = false;
    // Tested after the element is logged, so the log ends with the event that failed. A name in a
    // namespace arrives as the URI, a blank and the local name, so stopAt must be written like
    // "urn:x c".
    if (!stopAt_.empty() && stopAt_ == name) return Fail("handler stops at " + stopAt_);
    return {};
  }
  Status End(const char* name) override {
    log_ << "\n</" << name;
    inText_ = false;
    return {};
  }
  Status Text(std::string_view text) override {
    // Only the first piece of a run opens a line. Text arriving as "a", "&", "b" is logged as
    // "T:a&b", the same as if it came whole; a tag on either side ends the run.
    if (!inText_) log_ << "\nT:";
    log_ << text;
    inText_ = true;
    return {};
  }
  std::string Log() const { return log_.str(); }

 private:
  std::string stopAt_;
  std::ostringstream log_;
  // True while the last event was text; Start and End clear it.
  bool inText_ = false;
};

// For "<a/>" the result is the lines "<a", "</a" and "=> ok"; for a bad document the error's text
// takes the place of "ok". The part name is the same for both parsers, so it cannot make their
// errors differ.
std::string Outcome(std::string_view text, size_t step, bool expatOnly, const std::string& stop) {
  Recorder recorder(stop);
  Status status = ParseTextInSteps("part.xml", text, step, expatOnly, recorder);
  return recorder.Log() + "\n=> " + (status ? std::string("ok") : status.error().Text());
}

// Both runs get the same step and stop, leaving the choice of parser as the only difference.
void ExpectSameAsExpat(std::string_view text, size_t step, const std::string& stop = "") {
  std::string want = Outcome(text, step, true, stop);
  EXPECT_EQ(Outcome(text, step, false, stop), want)
      << "document [" << text << "] in steps of " << step;
}

// Unlike kPlainSheet, this has a comment and a \r\n. The literal is split after \xA9 because the
// "e" that follows would be read as another hex digit. In the last cell, x:r and r share a local
// name but not a namespace, so they are not duplicates.
constexpr std::string_view kSheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<dimension ref=\"A1:C3\"/><sheetData>"
    "<row r=\"1\" spans=\"1:3\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45001</v>"
    "</c><c r=\"C1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> R&amp;D &lt;x&gt; </t></is>"
    "</c></row>\r\n<row r=\"3\"><c r='A3' t=\"str\"><f>A1&amp;\"x\"</f><v>Donn\xC3\xA9"
    "es \xE2\x82\xAC \xF0\x9F\x98\x80</v></c><x:c xmlns:x=\"urn:x\" x:r=\"1\" r=\"2\"/></row>"
    "</sheetData><!-- done --><hyperlinks><hyperlink r:id=\"rId1\" ref=\"A1\"/></hyperlinks>"
    "</worksheet>\n";

// What the scanner takes all of: no comment, carriage return or character reference.
constexpr std::string_view kPlainSheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>12</v></c><c r=\"B1\" s=\"1\">"
    "<v>4.5E-3</v></c><c r=\"C1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a&amp;b "
    "&lt;&gt;&quot;&apos; </t></is></c></row>\n<row r=\"2\"><c r='A2' t=\"str\"><f>A1</f>"
    "<v>Donn\xC3\xA9" "es \xE2\x82\xAC \xF0\x9F\x98\x80</v></c><x:c xmlns:x=\"urn:x\" "
    "x:r=\"1\" r=\"2\"/></row></sheetData><hyperlinks><hyperlink r:id=\"rId1\" ref=\"A1\"/>"
    "</hyperlinks></worksheet>\n";

TEST(XmlScanner, MatchesExpat) {
  // 900 blanks, allowed before the root because there is no XML declaration, then 300 nested
  // elements to exercise whatever tracks the open ones.
  const std::string deep = std::string(300 * 3, ' ').replace(0, 0, "") + [] {
    std::string open, close;
    for (int i = 0; i < 300; ++i) open += "<a>", close += "</a>";
    return open + close;
  }();
  // One element with 40 distinct attributes, a0="0" to a39="39".
  const std::string wide = [] {
    std::string tag = "<a";
    for (int i = 0; i < 40; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return tag + "/>";
  }();
  // Well-formed and malformed documents stand side by side without a mark, since expat's own
  // outcome says which is which. A malformed one must fail with the same error text after the same
  // events.
  const std::string documents[] = {
      std::string(kSheet),
      std::string(kPlainSheet),
      "<a/>",
      "<a></a>\n\n",
      "",
      "   ",
      "<?xml version=\"1.0\"?><a/>",
      "<?xml version='1.0' encoding='utf-8'?>\n<a/>",
      "<?xml version=\"1.1\"?><a/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
      "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>",
      "<?xml version=\"1.0\"?>",
      " <?xml version=\"1.0\"?><a/>",
      "\xEF\xBB\xBF<a/>",
      "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
      "<!-- c --><a/>",
      "<?pi x?><a/>",
      "<a><![CDATA[<x>]]></a>",
      "<a>&#65;&#x42;&#0;</a>",
      "<a>&lt;&gt;&amp;&quot;&apos;&nope;</a>",
      "<a>&amp</a>",
      "<a>x]]>y</a>",
      "<a>x]]y>z]</a>",
      "<a b=\"1\" b=\"2\"/>",
      "<a xmlns:p=\"u\" xmlns:q=\"u\" p:b=\"1\" q:b=\"2\"/>",
      "<a xmlns:p=\"u\" p:b=\"1\" b=\"2\"/>",
      "<p:a/>",
      "<a p:b=\"1\"/>",
      "<a xmlns:p=\"\"/>",
      "<a xmlns=\"u\"><b xmlns=\"\"><c/></b><d/></a>",
      "<a xmlns=\"u\"><b xmlns=\"v\"/><c/></a>",
      "<p:a xmlns:p=\"u\"><p:b xmlns:p=\"v\"/></p:a>",
      "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>",
      "<a xmlns:p=\"http://www.w3.org/2000/xmlns/\"/>",
      "<a xmlns:xmlns=\"u\"/>",
      "<a xmlns=\"u v\"/>",
      "<a xml:lang=\"en\"/>",
      "<xml:a/>",
      "<a b=\"1\"c=\"2\"/>",
      "<a b = '1'\n\tc\n=\n\"2\" />",
      "<a b=\"x<y\"/>",
      "<a b=\"x>y\"/>",
      "<a b=\"x\ty\"/>",
      "<a b=\"x\ny\"/>",
      "<a b=\"x\r\ny\"/>",
      "<a b=\"&amp;&#32;\"/>",
      "<a b=1/>",
      "<a b/>",
      "<a b=\"1\"",
      "<a></b>",
      "<a><b></a></b>",
      "<a/><b/>",
      "<a/>x",
      "x<a/>",
      "<a/><!-- after -->\n",
      "<a>",
      "<a>text",
      "</a>",
      "<a>\r\n</a>",
      "<a>\rx</a>",
      "<a>\x01</a>",
      "<a>\x7F</a>",
      "<a>\xC3</a>",
      "<a>\xC3\x28</a>",
      "<a>\xC0\xAF</a>",
      "<a>\xED\xA0\x80</a>",
      "<a>\xEF\xBF\xBE</a>",
      "<a>\xEF\xBF\xBD</a>",
      "<a>\xF4\x90\x80\x80</a>",
      "<a>\xF0\x9F\x98\x80</a>",
      "<\xC3\xA9/>",
      "<a\xC3\xA9/>",
      "<a:b:c/>",
      "<a: xmlns:a=\"u\"/>",
      "<1a/>",
      "<a.b-c_d/>",
      "< a/>",
      "<a >x</a >",
      "<a></ a>",
      "<a>\0</a>",
      deep,
      wide,
  };
  for (const std::string& document : documents) {
    // A step of 1 puts a cut inside each tag, entity and multi-byte character, and between \r and
    // \n; the last step hands over the document whole. For the empty document that last step is 0.
    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, document.size()}) {
      ExpectSameAsExpat(document, step);
    }
  }
  // A handler error stops both at the same event.
  for (const char* stop : {"http://schemas.openxmlformats.org/spreadsheetml/2006/main c",
                           "urn:x c", "a"}) {
    // The first stop name matches the first cell of both sheets, "urn:x c" their last one, and "a"
    // only the small document below. The pairs that do not match run to the end.
    ExpectSameAsExpat(kSheet, 5, stop);
    ExpectSameAsExpat(kPlainSheet, 5, stop);
    ExpectSameAsExpat("<a><a/></a>", 3, stop);
  }
}

// Random damage to a sheet: whatever the scanner takes, refuses or leaves to expat, the handler
// sees what expat alone would show it, with the same error.
TEST(XmlScanner, MatchesExpatOnDamagedSheets) {
  // Markup characters, white space, a NUL, and bytes that break UTF-8: a lead byte, a continuation
  // byte, and \xFF, which is never valid. A char array has no terminator, so sizeof gives the
  // exact number of choices.
  static constexpr char kBytes[] = {'<', '>', '/', '&', ';', '"', '\'', '=', ':', ' ', '\r',
                                    '\n', '\t', '\0', '\x7F', '\xC3', '\xA9', '\xFF', 'x', ']',
                                    '!', '?', '#', 'a'};
  std::mt19937 random(7);
  int failures = 0;
  for (int round = 0; round < 20000 && failures < 10; ++round) {
    // Three rounds in four start from the sheet the scanner can take whole, so the damage is what
    // makes it refuse or hand over.
    std::string document(round % 4 == 0 ? kSheet : kPlainSheet);
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damages; ++d) {
      // The size is never zero here: three damages erase at most 12 bytes of a much longer sheet.
      size_t at = random() % document.size();
      switch (random() % 4) {
        case 0:
          document[at] = kBytes[random() % sizeof kBytes];
          break;
        case 1:
          // Removes 1 to 4 bytes, or fewer at the end of the document, where erase stops by
          // itself.
          document.erase(at, 1 + random() % 4);
          break;
        case 2:
          document.insert(at, 1, kBytes[random() % sizeof kBytes]);
          break;
        default: {
          size_t from = random() % document.size();
          // Repeats 0 to 15 bytes from elsewhere in the document, which can double an attribute or
          // a piece of a tag. substr returns a separate string, so inserting into its source is
          // well defined.
          document.insert(at, document.substr(from, random() % 16));
          break;
        }
      }
    }
    // At most 200 bytes at a time, less than either sheet's length, so the parsers get each
    // document in several pieces.
    const size_t step = 1 + random() % 200;
    std::string want = Outcome(document, step, true, "");
    std::string got = Outcome(document, step, false, "");
    if (got != want) {
      ++failures;
      ADD_FAILURE() << "document [" << document << "] in steps of " << step << "\nscanner: "
                    << got << "\nexpat: " << want;
    }
  }
}

}  // namespace
}  // namespace platform::xlsx
