#include "platform/xlsx/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

// Expected texts are what a spreadsheet application (Excel, en-US) shows in a wide enough column.
// Calendar facts (which date a serial is, its weekday) were checked against Python's datetime,
// fractions against the convergents of Python's Fraction of the double as stored, and the
// tables' codes against LibreOffice Calc 7.4 (the values written with these codes by openpyxl,
// converted to CSV "as shown"). Calc agrees except where it is known or believed to differ from
// Excel, and there the texts follow Excel: serials below 61 (Calc has no 1900-02-29), negative
// dates, times rounded rather than cut to the second, General's 11 characters, "-0.00" for a
// small negative, "1." under "#.##", a single "y" as "yy", [$-x-sysdate], fractions (Calc takes
// the closest one, Excel the last convergent), the minus of a third conditional section,
// sub-second digits, fractions with blanks around the slash or more than 7 digits, the tokens e,
// b and B2, and decimals past the tenth. Month and day names under a locale prefix are Calc's
// (Calc 7.4 has no Spanish for 40A).

namespace platform::xlsx {
namespace {

struct Case {
  double value;
  int id;
  const char* code;
  bool date1904;
  const char* want;
};

std::string Describe(const Case& c) {
  char value[64];
  std::snprintf(value, sizeof value, "%.17g", c.value);
  return std::string("FormatNumber(") + value + ", " + std::to_string(c.id) + ", \"" + c.code +
         "\", " + (c.date1904 ? "true" : "false") + ")";
}

void Check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(FormatNumber(c->value, c->id, c->code, c->date1904), c->want) << Describe(*c);
  }
}

#define CHECK_TABLE(cases) Check(std::begin(cases), std::end(cases))

// Seconds and days as serials.
constexpr double kSecond = 1.0 / 86400;
constexpr double kSerial2023_03_15 = 45000;  // a Wednesday

TEST(FormatNumber, General) {
  const Case cases[] = {
      {0, 0, "", false, "0"},
      {123456, 0, "", false, "123456"},
      {-5, 0, "", false, "-5"},
      {0.1, 0, "", false, "0.1"},
      {0.1 + 0.2, 0, "", false, "0.3"},
      {1.0 / 3, 0, "", false, "0.333333333"},
      {3.14159265358979, 0, "", false, "3.141592654"},
      {1 / 0.0003, 0, "", false, "3333.333333"},
      {1099511627776, 0, "", false, "1.09951E+12"},
      {-1.0 / 3, 0, "", false, "-0.333333333"},
      {2.0 / 3, 0, "", false, "0.666666667"},
      {1234567.891, 0, "", false, "1234567.891"},
      {12345678901, 0, "", false, "12345678901"},
      {123456789012, 0, "", false, "1.23457E+11"},
      {99999999999.5, 0, "", false, "1E+11"},
      {1e21, 0, "", false, "1E+21"},
      {1.5e100, 0, "", false, "1.5E+100"},
      {0.0001, 0, "", false, "0.0001"},
      {0.000123456789, 0, "", false, "0.000123457"},
      {0.000012345678, 0, "", false, "1.23457E-05"},
      {1e-10, 0, "", false, "1E-10"},
      {1.23456789e-100, 0, "", false, "1.2346E-100"},
      {0.9999999999, 0, "", false, "1"},
      {-0.0, 0, "", false, "0"},
      // General written as a code, and ids no table defines.
      {1.5, 164, "General", false, "1.5"},
      {1.5, 200, "", false, "1.5"},
      {-1.5, 200, "", false, "-1.5"},
      {1.5, -1, "", false, "1.5"},
  };
  CHECK_TABLE(cases);
}

TEST(FormatNumber, BuiltinNumbers) {
  const Case cases[] = {
      {1234.5, 1, "", false, "1235"},
      {2.5, 1, "", false, "3"},
      {-2.5, 1, "", false, "-3"},
      {3.14159, 2, "", false, "3.14"},
      {1.005, 2, "", false, "1.01"},  // rounded on its decimal digits, not its binary value
      {-0.001, 2, "", false, "-0.00"},
      {1234567.4, 3, "", false, "1,234,567"},
      {-1234, 3, "", false, "-1,234"},
      {0, 3, "", false, "0"},
      {1234.567, 4, "", false, "1,234.57"},
      {0.256, 9, "", false, "26%"},
      {0.25678, 10, "", false, "25.68%"},
      {12345, 11, "", false, "1.23E+04"},
      {0.000123, 11, "", false, "1.23E-04"},
      {9.999, 11, "", false, "1.00E+01"},
      {0, 11, "", false, "0.00E+00"},
      {1234, 37, "", false, "1,234 "},
      {-1234, 37, "", false, "(1,234)"},
      {-1234, 38, "", false, "(1,234)"},
      {-1234.5, 39, "", false, "(1,234.50)"},
      {1234.5, 40, "", false, "1,234.50"},
      {1234.5, 44, "", false, " $1,234.50 "},
      {-1234.5, 44, "", false, " $(1,234.50)"},
      {0, 44, "", false, " $-   "},
      {1234, 5, "", false, "$1,234 "},
      {-1234, 6, "", false, "($1,234)"},
      {12345, 48, "", false, "12.3E+3"},
      {123456, 48, "", false, "123.5E+3"},
      {0.001234, 48, "", false, "1.2E-3"},
      {999.96, 48, "", false, "1.0E+3"},
      {5.5, 49, "", false, "5.5"},
  };
  CHECK_TABLE(cases);
}

TEST(FormatNumber, BuiltinDatesAndTimes) {
  const Case cases[] = {
      {kSerial2023_03_15, 14, "", false, "03-15-23"},
      {kSerial2023_03_15, 15, "", false, "15-Mar-23"},
      {kSerial2023_03_15, 16, "", false, "15-Mar"},
      {kSerial2023_03_15, 17, "", false, "Mar-23"},
      {0.75, 18, "", false, "6:00 PM"},
      {0, 18, "", false, "12:00 AM"},
      {0.5 + 5 * kSecond, 19, "", false, "12:00:05 PM"},
      {kSerial2023_03_15 + 0.6, 20, "", false, "14:24"},
      {kSerial2023_03_15 + 0.6, 21, "", false, "14:24:00"},
      {kSerial2023_03_15 + 0.6, 22, "", false, "3/15/23 14:24"},
      {90 * kSecond, 45, "", false, "01:30"},
      {1.5, 46, "", false, "36:00:00"},
      {90.5 * kSecond, 47, "", false, "0130.5"},
      // A time that rounds up to midnight is 0:00 of the next day, not 24:00.
      {0.99999999, 21, "", false, "0:00:00"},
      {0.99999999, 18, "", false, "12:00 AM"},
  };
  CHECK_TABLE(cases);
}

TEST(FormatNumber, Fractions) {
  const Case cases[] = {
      {1.5, 12, "", false, "1 1/2"},        {0.3, 12, "", false, " 2/7"},
      {-0.7, 12, "", false, "- 2/3"},       {2, 12, "", false, "2    "},
      {0, 12, "", false, "0    "},          {0.99, 12, "", false, "1    "},
      {3.14159, 13, "", false, "3  1/7 "},  {0.25, 13, "", false, "  1/4 "},
      {0.3, 0, "# ?/8", false, " 2/8"},     {2.5, 0, "# ?/16", false, "2 8/16"},
      {2, 0, "# ?\?/16", false, "2      "}, {1.5, 0, "?/?", false, "3/2"},
      {0.5, 0, "0 ?/?", false, "0 1/2"},    {1.5, 0, "# ?/? \"in\"", false, "1 1/2 in"},
  };
  CHECK_TABLE(cases);
}

TEST(FormatNumber, CustomNumbers) {
  const Case cases[] = {
      // Placeholders.
      {7, 164, "000", false, "007"},
      {0, 164, "#", false, ""},
      {0.5, 164, "#.##", false, ".5"},
      {1, 164, "#.##", false, "1."},
      {12.5, 164, ".00", false, "12.50"},
      {1.5, 164, "0.0??", false, "1.5  "},
      {12.5, 164, "???.???", false, " 12.5  "},
      {123456789, 164, "000-00-0000", false, "123-45-6789"},
      {5551234567, 164, "(000) 000-0000", false, "(555) 123-4567"},
      // Grouping and scaling by thousands.
      {1234567, 164, "#,###", false, "1,234,567"},
      {5, 164, "00,000", false, "00,005"},
      {1234567, 164, "#,##0,", false, "1,235"},
      {1234567, 164, "0.0,,\"M\"", false, "1.2M"},
      {999, 164, "#,", false, "1"},
      // Percent and scientific.
      {0.5, 164, "0%", false, "50%"},
      {-0.125, 164, "0.0%", false, "-12.5%"},
      {12345, 164, "0.00E-00", false, "1.23E04"},
      {0.00012, 164, "0.00E-00", false, "1.20E-04"},
      {12345, 164, "0E+0", false, "1E+4"},
      {12345, 164, "00.0E+0", false, "01.2E+4"},
      {0.5, 164, ".00E+00", false, ".50E+00"},
      // Literal text: quotes, backslashes, unquoted signs, blanks of "_x", fills dropped.
      {5, 164, "\"Total: \"0", false, "Total: 5"},
      {-5, 164, "\"Total: \"0", false, "-Total: 5"},
      {1234, 164, "\\$#,##0", false, "$1,234"},
      {1234, 164, "$#,##0", false, "$1,234"},
      {5, 164, "0_)", false, "5 "},
      {1234, 164, "* #,##0", false, "1,234"},
      {5, 164, "0*-", false, "5"},
      {5, 164, "\"\xC3\xA9t\xC3\xA9 \"0", false, "\xC3\xA9t\xC3\xA9 5"},
      {5, 164, "0\\\xE2\x82\xAC", false, "5\xE2\x82\xAC"},
      // Square brackets: colours and locales dropped, currency shown.
      {1.5, 164, "[Red]0.00", false, "1.50"},
      {7, 164, "[Color10]0", false, "7"},
      {1234.5, 164, "[$\xE2\x82\xAC-407] #,##0.00", false, "\xE2\x82\xAC 1,234.50"},
      {1234.5, 164, "#,##0.00 [$\xE2\x82\xAC-407]", false, "1,234.50 \xE2\x82\xAC"},
      {5, 164, "[$USD] 0", false, "USD 5"},
      {1234.5, 164, "[$$-409]#,##0.00", false, "$1,234.50"},
      // Text placeholder and General inside a code.
      {1.5, 164, "\"Value: \"@", false, "1.5"},
      {-3, 164, "0.00;@", false, "-3.00"},
      {-3, 164, "General;[Red]-General", false, "-3"},
      {-3, 164, "General", false, "-3"},
  };
  CHECK_TABLE(cases);
}

TEST(FormatNumber, Sections) {
  const Case cases[] = {
      {-3.5, 164, "0.00;(0.00)", false, "(3.50)"},
      {0, 164, "0.0;(0.0)", false, "0.0"},
      {0, 164, "0;-0;\"zero\"", false, "zero"},
      {-2, 164, "0;-0;\"zero\"", false, "-2"},
      {-2, 164, "0;0;\"zero\"", false, "2"},
      {5, 164, "0;0;0;\"text\"", false, "5"},
      {5, 164, ";;;", false, ""},
      {-5, 164, "0;;0", false, ""},
      // Conditions.
      {150, 164, "[>=100]\"big\";\"small\"", false, "big"},
      {5, 164, "[>=100]\"big\";\"small\"", false, "small"},
      {100, 164, "[<=100]\"low\";[>100]\"high\"", false, "low"},
      {101, 164, "[<=100]\"low\";[>100]\"high\"", false, "high"},
      {-20, 164, "[Red][<=-10]0;[Blue][>=10]0;0.0", false, "-20"},
      {20, 164, "[Red][<=-10]0;[Blue][>=10]0;0.0", false, "20"},
      {5, 164, "[Red][<=-10]0;[Blue][>=10]0;0.0", false, "5.0"},
      {-5, 164, "[>=100]0;0", false, "5"},
      {-50, 164, "[<=-10]0;0", false, "-50"},
      {-3, 164, "[<=-10]0;0", false, "3"},
      {-3, 164, "[<0]\"minus \"0;0", false, "minus 3"},
      {-50, 164, "[>=10]0;[<=-10]0;0.0", false, "50"},
      {-3, 164, "[>=10]0;[<=-10]0;0.0", false, "-3.0"},
      {5, 164, "[<>5]\"other\";\"five\"", false, "five"},
      // No section takes the value: General.
      {5, 164, "[>10]\"a\"0;[<0]\"b\"0", false, "5"},
      {-3, 164, "[>10]\"a\"0;[<-10]\"b\"0", false, "-3"},
      {0.5, 164, "[<0]\"n\"0", false, "0.5"},
  };
  CHECK_TABLE(cases);
}

TEST(FormatNumber, CustomDatesAndTimes) {
  const double tenTwentyNine = (10 * 3600 + 29 * 60 + 45) * kSecond;
  const Case cases[] = {
      {kSerial2023_03_15, 164, "yyyy-mm-dd", false, "2023-03-15"},
      {kSerial2023_03_15, 164, "dd/mm/yyyy", false, "15/03/2023"},
      {kSerial2023_03_15, 164, "d mmmm yyyy", false, "15 March 2023"},
      {kSerial2023_03_15 + 0.75, 164, "mm/dd/yyyy hh:mm", false, "03/15/2023 18:00"},
      {kSerial2023_03_15, 164, "dddd, mmmm d, yyyy", false, "Wednesday, March 15, 2023"},
      {kSerial2023_03_15, 164, "ddd dd mmmmm yy", false, "Wed 15 M 23"},
      {kSerial2023_03_15, 164, "d/m/y", false, "15/3/23"},
      {kSerial2023_03_15, 164, "DD.MM.YYYY", false, "15.03.2023"},
      {kSerial2023_03_15, 164, "[$-409]d-mmm-yy;@", false, "15-Mar-23"},
      {kSerial2023_03_15, 164, "[$-x-sysdate]dddd", false, "Wednesday"},
      {kSerial2023_03_15, 164, "yyyy\"年\"m\"月\"d\"日\"", false, "2023年3月15日"},
      {40000, 164, "dddd", false, "Monday"},
      {36526, 164, "yyyy-mm-dd dddd", false, "2000-01-01 Saturday"},
      {2958465, 164, "yyyy-mm-dd", false, "9999-12-31"},
      // The 1900 system counts a 1900-02-29 and a day 0, and its weekdays follow that count.
      {0, 164, "yyyy-mm-dd", false, "1900-01-00"},
      {1, 164, "yyyy-mm-dd dddd", false, "1900-01-01 Sunday"},
      {59, 164, "yyyy-mm-dd", false, "1900-02-28"},
      {60, 164, "yyyy-mm-dd", false, "1900-02-29"},
      {61, 164, "yyyy-mm-dd dddd", false, "1900-03-01 Thursday"},
      // The 1904 system.
      {0, 164, "yyyy-mm-dd dddd", true, "1904-01-01 Friday"},
      {kSerial2023_03_15, 164, "yyyy-mm-dd dddd", true, "2027-03-16 Tuesday"},
      {kSerial2023_03_15, 14, "", true, "03-16-27"},
      // Minutes or months.
      {kSerial2023_03_15, 164, "m", false, "3"},
      {0.5 + 5 * 60 * kSecond, 164, "h:m", false, "12:5"},
      {0.5 + 5 * 60 * kSecond, 164, "mm\" min \"ss", false, "05 min 00"},
      {kSerial2023_03_15 + 0.5, 164, "hh\"h\" d mmm", false, "12h 15 Mar"},
      // Times: shown units cut, the rest rounded to the second (or to the shown fraction).
      {tenTwentyNine, 164, "hh:mm", false, "10:29"},
      {tenTwentyNine, 164, "h", false, "10"},
      {0.5 + 1.234 * kSecond, 164, "h:mm:ss.00", false, "12:00:01.23"},
      {0.5 + 1.2346 * kSecond, 164, "h:mm:ss.000", false, "12:00:01.235"},
      {59.96 * kSecond, 164, "mm:ss.0", false, "01:00.0"},
      {kSerial2023_03_15 + 0.99999999, 164, "yyyy-mm-dd hh:mm:ss", false, "2023-03-16 00:00:00"},
      {0.5, 164, "h AM/PM", false, "12 PM"},
      {0.25, 164, "h a/p", false, "6 a"},
      {0.75, 164, "h A/P", false, "6 P"},
      {0.75, 164, "hh:mm am/pm", false, "06:00 PM"},
      // Elapsed time.
      {2.5, 164, "[h]:mm", false, "60:00"},
      {1.0 / 24, 164, "[mm]:ss", false, "60:00"},
      {1.0 / 1440, 164, "[ss]", false, "60"},
      {0.25, 164, "[hh]:mm", false, "06:00"},
      {(25 * 3600 + 61) * kSecond, 164, "[h]:mm:ss", false, "25:01:01"},
      // Sections of a date code: the second shows negatives as their magnitude.
      {-1, 164, "yyyy-mm-dd;\"before\"", false, "before"},
      {-0.25, 164, "h:mm;\"-\"h:mm", false, "-6:00"},
  };
  CHECK_TABLE(cases);
}

TEST(FormatNumber, AmPmShownInCapitals) {
  const Case cases[] = {
      {0.75, 164, "hh:mm am/pm", false, "06:00 PM"},
      {0.25, 164, "h:mm Am/pM", false, "6:00 AM"},
      {0.5, 164, "h:mm:ss aM/Pm", false, "12:00:00 PM"},
      {0.75, 164, "h:mm AM/PM", false, "6:00 PM"},
      // A/P keeps the letter case written.
      {0.75, 164, "h a/p", false, "6 p"},
      {0.25, 164, "h A/p", false, "6 A"},
  };
  CHECK_TABLE(cases);
}

// A minus belongs to the digits: a section that shows none of them ("x") shows no minus.
TEST(FormatNumber, MinusOnlyWithDigits) {
  const Case cases[] = {
      {-5, 164, "\"x\"", false, "x"},
      {5, 164, "\"x\"", false, "x"},
      {-5, 164, "[<100]\"low\";\"high\"", false, "low"},
      {500, 164, "[<100]\"low\";\"high\"", false, "high"},
      {-5, 164, "[<100]0\" low\";\"high\"", false, "-5 low"},
      {-5, 164, "\"n=\"General", false, "-n=5"},
      {-5, 164, "\"Total: \"0", false, "-Total: 5"},
      {-5, 164, "\"pos\";\"neg\"", false, "neg"},
      {-5, 164, "\"x\";;", false, ""},
  };
  CHECK_TABLE(cases);
}

// The third section of a conditional format takes what the two conditions leave, with its sign;
// the first shows a minus unless it asks for negatives, the second shows the magnitude.
TEST(FormatNumber, ConditionalSectionSigns) {
  const char* const colours = "[Red][<-25]General;[Blue][>25]General;[Green]General";
  const Case cases[] = {
      {-1, 164, colours, false, "-1"},
      {-25, 164, colours, false, "-25"},
      {-0.5, 164, colours, false, "-0.5"},
      {1, 164, colours, false, "1"},
      {0, 164, colours, false, "0"},
      {26, 164, colours, false, "26"},
      {-26, 164, colours, false, "-26"},
      {-3, 164, "[>=10]0;[<=-10]0;0.0", false, "-3.0"},
      {-50, 164, "[>=10]0;[<=-10]0;0.0", false, "50"},
      {-3, 164, "[>=10]\"big\";[<=-10]0;\"small\"", false, "small"},
  };
  CHECK_TABLE(cases);
}

// A locale prefix gives month and day names of its language, full and abbreviated; the high bits
// of the id (calendar, digits) do not change them, and an unknown language keeps English.
TEST(FormatNumber, LocaleNames) {
  const double sunday2023_01_15 = 44941;
  const double february2024 = 45337;  // 2024-02-15, a Thursday
  const Case cases[] = {
      {kSerial2023_03_15 + 0.25, 164, "[$-40C]d mmmm yyyy", false, "15 mars 2023"},
      {kSerial2023_03_15, 164, "[$-40C]dddd d mmmm yyyy", false, "mercredi 15 mars 2023"},
      {february2024, 164, "[$-80C]ddd d mmm yy", false, "jeu. 15 f\xC3\xA9vr. 24"},
      {february2024, 164, "[$-100C]dddd d mmmm", false, "jeudi 15 f\xC3\xA9vrier"},
      {kSerial2023_03_15, 164, "[$-140C]mmmmm", false, "m"},
      {kSerial2023_03_15, 164, "[$-407]dddd, d. mmmm yyyy", false,
       "Mittwoch, 15. M\xC3\xA4rz 2023"},
      {kSerial2023_03_15, 164, "[$-807]ddd d. mmm", false, "Mi 15. M\xC3\xA4r"},
      {sunday2023_01_15, 164, "[$-C07]dddd d. mmmm", false, "Sonntag 15. J\xC3\xA4nner"},
      {sunday2023_01_15, 164, "[$-C07]ddd d. mmm", false, "So 15. J\xC3\xA4n"},
      {sunday2023_01_15, 164, "[$-407]mmmm mmm", false, "Januar Jan"},
      {kSerial2023_03_15, 164, "[$-40A]dddd d \"de\" mmmm", false, "mi\xC3\xA9rcoles 15 de marzo"},
      {kSerial2023_03_15, 164, "[$-C0A]ddd d mmm", false, "mi\xC3\xA9 15 mar"},
      {kSerial2023_03_15, 164, "[$-410]dddd d mmmm", false, "mercoled\xC3\xAC 15 marzo"},
      {sunday2023_01_15, 164, "[$-410]ddd d mmm", false, "dom 15 gen"},
      {kSerial2023_03_15, 164, "[$-413]dddd d mmmm", false, "woensdag 15 maart"},
      {kSerial2023_03_15, 164, "[$-413]ddd d mmm", false, "wo 15 mrt"},
      {kSerial2023_03_15, 164, "[$-816]dddd, d \"de\" mmmm", false,
       "quarta-feira, 15 de mar\xC3\xA7o"},
      {february2024, 164, "[$-416]ddd d mmm", false, "qui 15 fev"},
      {kSerial2023_03_15, 164, "[$-809]dddd d mmmm", false, "Wednesday 15 March"},
      {kSerial2023_03_15, 164, "[$-C09]ddd d mmm", false, "Wed 15 Mar"},
      {kSerial2023_03_15, 164, "[$\xE2\x82\xAC-40C]d mmmm", false, "\xE2\x82\xAC" "15 mars"},
      {kSerial2023_03_15, 164, "[$-101040C]dddd", false, "mercredi"},
      {kSerial2023_03_15, 164, "[$-2000000]dddd", false, "Wednesday"},
      {kSerial2023_03_15, 164, "[$-411]dddd mmmm", false, "Wednesday March"},
      // A locale per section.
      {kSerial2023_03_15, 164, "[$-40C]mmmm;[$-407]mmmm", false, "mars"},
  };
  CHECK_TABLE(cases);
}

// [$-F800] and [$-F400] stand for the system's long date and time (here an English, United States
// system): the code written after them does not count.
TEST(FormatNumber, SystemDateAndTime) {
  const Case cases[] = {
      {45292, 164, "[$-F800]dddd\\, mmmm dd\\, yyyy", false, "Monday, January 1, 2024"},
      {kSerial2023_03_15 + 0.5, 164, "[$-F800]yyyy-mm-dd", false, "Wednesday, March 15, 2023"},
      {0.75, 164, "[$-F400]h:mm:ss\\ AM/PM", false, "6:00:00 PM"},
      {kSerial2023_03_15 + 5 * kSecond, 164, "[$-F400]hh:mm", false, "12:00:05 AM"},
  };
  CHECK_TABLE(cases);
}

// Fractions take the last convergent of the value's continued fraction that fits the
// denominator's placeholders, never a closer fraction between two convergents. The value is the
// double as stored: 0.3 lies a little below 3/10 and shows 2/7, 12.3 a little above and shows 1/3.
TEST(FormatNumber, FractionsAreConvergents) {
  const Case cases[] = {
      {12.3, 164, "# ?/?", false, "12 1/3"},
      {1.23456789, 12, "", false, "1 1/4"},
      {0.3, 164, "?/?", false, "2/7"},
      {3.14159, 164, "# ?/?", false, "3 1/7"},
      {3.14159, 164, "# ??\?/??\?", false, "3  16/113"},
      {3.14159, 164, "?/?\?", false, "22/7 "},
      {0.5, 164, "# ?/?", false, " 1/2"},
      {2.0 / 3, 164, "# ?\?/?\?", false, "  2/3 "},
      {0.333, 164, "# ?\?/?\?", false, "  1/3 "},
      {0.333, 164, "# ??\?/??\?", false, "   1/3  "},
  };
  CHECK_TABLE(cases);
}

// A whole number under a fixed denominator keeps the fraction's width in blanks, as it does
// under placeholders.
// The continued fraction is that of the double itself, whose binary value can lie on either side
// of the decimal text typed: 2.3 is stored below 23/10, 100.999 below 100999/1000 and 12345.67
// above 1234567/100, and each of these changes the last convergent that fits.
TEST(FormatNumber, FractionsOfTheStoredValue) {
  const Case cases[] = {
      {0.3, 164, "# ?/?", false, " 2/7"},
      {2.3, 164, "# ?/?", false, "2 2/7"},
      {12.3, 164, "# ?/?", false, "12 1/3"},
      {100.999, 164, "# ??\?/??\?", false, "100 998/999"},
      {12345.67, 164, "00x00/00", false, "12345x65/97"},
      {-2.3, 164, "# ?/?", false, "-2 2/7"},
      {0.3, 164, "# ?/?%", false, "30    %"},
      // Far below the smallest fraction shown.
      {1e-300, 164, "?/?", false, "0/1"},
      {5e-324, 164, "# ?/?", false, "0    "},
  };
  CHECK_TABLE(cases);
}

// Placeholders before a fraction with no blank or text between them are all the numerator's: a
// "#" among them shows nothing and leaves no blank behind.
TEST(FormatNumber, DigitsBeforeAFraction) {
  const Case cases[] = {
      {12.3456789, 164, "#0#00?\?/?\?", false, "01000/81"},
      {0.5, 164, "?/???", false, "  1/2  "},
  };
  CHECK_TABLE(cases);
}

// B2 dates follow the arithmetic Hijri calendar from its astronomical epoch; the 1900 system's
// day 0 shows as day 1.
TEST(FormatNumber, HijriDates) {
  const Case cases[] = {
      {0, 164, "B2yyyymmdd", false, "13170829"},
      {1000, 164, "B2yyyy-mm-dd", false, "1320-06-23"},
      {kSerial2023_03_15, 164, "B2yyyy-mm-dd", false, "1444-08-23"},
      {0, 164, "B2yyyy-mm-dd", true, "1321-10-13"},
  };
  CHECK_TABLE(cases);
}

TEST(FormatNumber, WholeNumberUnderFixedDenominator) {
  const Case cases[] = {
      {1, 164, "# ?\?/16", false, "1      "},
      {0, 164, "# ?\?/16", false, "0      "},
      {1.5, 164, "# ?\?/16", false, "1  8/16"},
      {3, 164, "# ?/8", false, "3    "},
      {2, 164, "# ?\?/100", false, "2       "},
      {0.999, 164, "# ?/4", false, "1    "},
  };
  CHECK_TABLE(cases);
}

// The time is rounded once, to the finest fraction of a second shown; each token shows as many
// leading digits of it as it has.
TEST(FormatNumber, SubsecondTokensOfDifferentLengths) {
  const Case cases[] = {
      {0.70707, 164, "hh .00 .000", false, "16 .84 .848"},
      {0.70707, 164, "hh:mm:ss.0 .00", false, "16:58:10.8 .85"},
      {0.5 + 1.2346 * kSecond, 164, "ss.000 .0", false, "01.235 .2"},
      {0.5 + 1.25 * kSecond, 164, "ss.0 .00", false, "01.2 .25"},
      {0.5 + 1.2346 * kSecond, 164, "ss.0000", false, "01.2350"},
  };
  CHECK_TABLE(cases);
}

// Blanks may stand on either side of a fraction's slash; a denominator has at most 7 digits, and
// the numerator stands in a field as wide as the denominator's.
TEST(FormatNumber, FractionsWithBlanksAroundTheSlash) {
  const Case cases[] = {
      {0.123251512342345, 164, "# ?\? / ?\?\?\?\?\?\?\?\?", false, "  480894 / 3901729"},
      {1.5, 164, "# ? / ?", false, "1 1 / 2"},
      {1.5, 164, "?/ ?", false, "3/ 2"},
      {2.5, 164, "# ? / 16", false, "2 8 / 16"},
      {2, 164, "# ? / ?", false, "2      "},
      {0.5, 164, "# ?/???", false, "   1/2  "},
  };
  CHECK_TABLE(cases);
}

// e is the era's year (in the Gregorian calendar the year), b the Buddhist year, B2 switches to
// the Hijri calendar and B1 back, 上午/下午 is a Chinese AM/PM.
TEST(FormatNumber, EraBuddhistHijriAndChineseTokens) {
  const Case cases[] = {
      {0.7, 164, "e", false, "1900"},
      {kSerial2023_03_15, 164, "e-mm-dd", false, "2023-03-15"},
      {kSerial2023_03_15, 164, "bbbb", false, "2566"},
      {kSerial2023_03_15, 164, "bb", false, "66"},
      {kSerial2023_03_15, 164, "b/m/d", false, "66/3/15"},
      {kSerial2023_03_15, 164, "B1yyyy-mm-dd", false, "2023-03-15"},
      {kSerial2023_03_15, 164, "B2yyyy-mm-dd", false, "1444-08-23"},
      {kSerial2023_03_15, 164, "B2d mmmm yyyy", false,
       "23 \xD8\xB4\xD8\xB9\xD8\xA8\xD8\xA7\xD9\x86 1444"},
      {0.75, 164, "hh:mm \xE4\xB8\x8A\xE5\x8D\x88/\xE4\xB8\x8B\xE5\x8D\x88", false,
       "06:00 \xE4\xB8\x8B\xE5\x8D\x88"},
      {0.25, 164, "\xE4\xB8\x8A\xE5\x8D\x88/\xE4\xB8\x8B\xE5\x8D\x88h\"\xE6\x97\xB6\"", false,
       "\xE4\xB8\x8A\xE5\x8D\x88" "6\xE6\x97\xB6"},
  };
  CHECK_TABLE(cases);
}

// Every decimal placeholder shows its place, past the tenth too, from the value's 15 significant
// digits.
TEST(FormatNumber, DecimalsHaveNoCap) {
  const Case cases[] = {
      {0.30000000000000004, 164, "0.00000000000000000", false, "0.30000000000000000"},
      {1.5, 164, "0.000000000000", false, "1.500000000000"},
      {0.12345678901234, 164, "0.0000000000000", false, "0.1234567890123"},
      {0.12345678906, 164, "0.000000000000", false, "0.123456789060"},
      {1.25, 164, "0.############", false, "1.25"},
      {123456.789, 164, "0.00000000000E+00", false, "1.23456789000E+05"},
  };
  CHECK_TABLE(cases);
}

// A decimal "#" or "?" whose digit is a trailing zero of the rounded decimals shows nothing (or a
// blank), even when a "0" placeholder follows it; the "0" shows its zero.
TEST(FormatNumber, TrailingZeroDecimals) {
  const Case cases[] = {
      {-10.29, 164, "#.###0", false, "-10.290"},
      {1, 164, ".#0", false, "1.0"},
      {1, 164, "#.?00", false, "1. 00"},
      {123456789, 164, "0#######0.##0##0######00######0", false, "123456789.00000"},
      {12.3456789, 164, "0#######0.##0##0######00######0", false, "012.3456789000"},
      {1.25, 164, "0.##########0#", false, "1.250"},
      {1.05, 164, "0.#0", false, "1.05"},
      {1, 164, "0.0#E+00", false, "1.0E+00"},
  };
  CHECK_TABLE(cases);
}

// Values a spreadsheet cannot show under a date code (it fills the cell with "#"), and numbers no
// fraction can hold, show as General.
TEST(FormatNumber, FallsBackToGeneral) {
  const Case cases[] = {
      {-1, 164, "yyyy-mm-dd", false, "-1"},
      {-0.5, 21, "", false, "-0.5"},
      {2958466, 164, "yyyy-mm-dd", false, "2958466"},
      {2957004, 164, "yyyy-mm-dd", true, "2957004"},
      {2957003, 164, "yyyy-mm-dd", true, "9999-12-31"},
      {2958465.999999999, 164, "yyyy-mm-dd", false, "2958466"},
      {1e308, 164, "yyyy", false, "1E+308"},
      {1e308, 12, "", false, "1E+308"},
      {-1e20, 164, "?/?", false, "-1E+20"},
      {1e14, 164, "?/100", false, "1E+14"},
      {1e12, 164, "?/100", false, "100000000000000/100"},
  };
  CHECK_TABLE(cases);
}

// Codes and values from the workbook are outside input: whatever they hold, the result is a
// bounded text.
TEST(FormatNumber, Robustness) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct BigCase {
    double value;
    std::string code;
    std::string want;
  } cases[] = {
      {nan, "", "#NUM!"},
      {inf, "0.00", "#NUM!"},
      {-inf, "yyyy-mm-dd", "#NUM!"},
      {1, std::string(10000, '0'), std::string(9999, '0') + "1"},
      {1.5, "0." + std::string(10000, '0'), "1.5" + std::string(9999, '0')},
      {1.5, "0." + std::string(10000, '#'), "1.5"},
      {1, "0" + std::string(10000, '%'), "1" + std::string(10000, '0') + std::string(10000, '%')},
      {1, "0" + std::string(10000, ','), "0"},
      {1e308, "0", "1" + std::string(308, '0')},
      {1e308, "0.00E+00", "1.00E+308"},
      {1e-308, "0.00", "0.00"},
      {5e-324, "", "4.9407E-324"},
      {1e12, "[h]", "1E+12"},
      {0.5, "?/" + std::string(1000, '?'), "      1/2      "},
      {0.5, "# ?/" + std::string(1000, '0'), "       1/2      "},
      {5, "[[[Red]]]0", "]]5"},
      {5, "[Red0", "[R190050"},
      {5, "\"abc", "abc"},
      {5, "0\\", "5"},
      {5, "0_", "5"},
      {5, "0E+", "5E+"},
      {5, "[>1e400]\"x\";0", "x"},
      {5, std::string(10000, ';'), ""},
      {5, "[" + std::string(10000, 'h') + "]", std::string(61, '0') + "120"},
      {5, std::string(10000, '['), std::string(10000, '[')},
      {5, std::string(10000, '"'), ""},
      {0.5, std::string(5000, 'd') + std::string(5000, 's'), "Saturday00"},
  };
  for (const BigCase& c : cases) {
    std::string shown = c.code.size() > 40 ? c.code.substr(0, 40) + "..." : c.code;
    EXPECT_EQ(FormatNumber(c.value, 164, c.code, false), c.want)
        << "FormatNumber(" << c.value << ", 164, \"" << shown << "\", false)";
  }
}

}  // namespace
}  // namespace platform::xlsx
