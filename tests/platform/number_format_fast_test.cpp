#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/xlsx/number_format.h"

// The fast path (shortest digits, General's shortcuts, a code parsed once) against the slow one
// (printf's digits, the code parsed per call) over many values: any divergence is a bug in the
// fast path.

namespace platform::xlsx {
namespace {

struct Format {
  int id;
  const char* code;
};

// General three ways, the built-in number, date and time formats, and custom codes that take
// digits from the value in every way the renderer does (fixed, scaled, scientific, fractions,
// General inside a code, sections and conditions).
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
};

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
  std::mt19937_64 random(20260105);
  // Bit patterns over the whole range of finite doubles.
  for (int i = 0; i < 3000; ++i) {
    double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
  }
  // Whole numbers of every size, and their negatives.
  for (int i = 0; i < 2000; ++i) {
    double whole = static_cast<double>(random() >> (random() % 64));
    values.push_back(i % 2 == 0 ? whole : -whole);
  }
  // Short decimals, as typed into a sheet: k / 10^d.
  for (int i = 0; i < 3000; ++i) {
    double scale = std::pow(10.0, static_cast<double>(random() % 12));
    values.push_back(static_cast<double>(random() % 100000000000) / scale);
  }
  // Tiny and huge magnitudes of every exponent.
  std::uniform_real_distribution<double> mantissa(1, 10);
  for (int exponent = -320; exponent <= 308; ++exponent) {
    values.push_back(mantissa(random) * std::pow(10.0, exponent));
  }
  // Next to powers of ten and to halves of the last digit shown, where rounding turns.
  for (int exponent = -12; exponent <= 16; ++exponent) {
    double power = std::pow(10.0, exponent);
    for (double edge : {power, 5 * power, 9.5 * power, 9.99999 * power, 1.000005 * power}) {
      values.push_back(edge);
      values.push_back(std::nextafter(edge, 0.0));
      values.push_back(std::nextafter(edge, DBL_MAX));
    }
  }
  // Dates and times of the sheets' range, to the millisecond.
  std::uniform_real_distribution<double> serial(0, 2958466);
  for (int i = 0; i < 1000; ++i) values.push_back(serial(random));
  return values;
}

TEST(NumberFormatFast, MatchesThePrintfPath) {
  const std::vector<double> values = Values();
  int mismatches = 0;
  for (const Format& format : kFormats) {
    const NumberFormat parsed(format.id, format.code);
    for (bool date1904 : {false, true}) {
      for (double value : values) {
        std::string want = FormatNumberByPrintf(value, format.id, format.code, date1904);
        std::string fast = parsed.Format(value, date1904);
        if (fast == want && FormatNumber(value, format.id, format.code, date1904) == want) continue;
        ADD_FAILURE() << "NumberFormat(" << format.id << ", \"" << format.code << "\").Format("
                      << Shown(value) << ", " << date1904 << ") = \"" << fast
                      << "\", the printf path \"" << want << "\"";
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
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      const NumberFormat own(c.id, c.code);
      const NumberFormat& shared = c.id == 0 ? general : std::string_view(c.code) == "yyyy-mm-dd" ? day : own;
      EXPECT_EQ(shared.Format(c.value, false), c.want)
          << "pass " << pass << ": NumberFormat(" << c.id << ", \"" << c.code << "\").Format("
          << Shown(c.value) << ")";
    }
  }
}

}  // namespace
}  // namespace platform::xlsx
