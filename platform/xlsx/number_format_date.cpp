// Date and time sections: a serial day (1900 or 1904 system) to its Gregorian or Hijri date and
// its time of day, rounded to the finest unit shown, and each part in the names of the section's
// locale.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xlsx/number_format_internal.h"

namespace platform::xlsx::number_format {
namespace {

// Months of the Hijri calendar (B2), as an Arabic system names them.
constexpr std::array<const char*, 12> kHijriMonths = {
    "\xD9\x85\xD8\xAD\xD8\xB1\xD9\x85",
    "\xD8\xB5\xD9\x81\xD8\xB1",
    "\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xB9 \xD8\xA7\xD9\x84\xD8\xA3\xD9\x88\xD9\x84",
    "\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xB9 \xD8\xA7\xD9\x84\xD8\xAB\xD8\xA7\xD9\x86\xD9\x8A",
    "\xD8\xAC\xD9\x85\xD8\xA7\xD8\xAF\xD9\x89 \xD8\xA7\xD9\x84\xD8\xA3\xD9\x88\xD9\x84\xD9\x89",
    "\xD8\xAC\xD9\x85\xD8\xA7\xD8\xAF\xD9\x89 \xD8\xA7\xD9\x84\xD8\xA2\xD8\xAE\xD8\xB1\xD8\xA9",
    "\xD8\xB1\xD8\xAC\xD8\xA8",
    "\xD8\xB4\xD8\xB9\xD8\xA8\xD8\xA7\xD9\x86",
    "\xD8\xB1\xD9\x85\xD8\xB6\xD8\xA7\xD9\x86",
    "\xD8\xB4\xD9\x88\xD8\xA7\xD9\x84",
    "\xD8\xB0\xD9\x88 \xD8\xA7\xD9\x84\xD9\x82\xD8\xB9\xD8\xAF\xD8\xA9",
    "\xD8\xB0\xD9\x88 \xD8\xA7\xD9\x84\xD8\xAD\xD8\xAC\xD8\xA9"};
// 9999-12-31, the last day a spreadsheet shows, in the 1900 system.
constexpr int64_t kLastSerial1900 = 2958465;
// Days from 1900-01-00 (serial 0 of the 1900 system) to 1904-01-01 (serial 0 of the 1904 one).
constexpr int64_t kSerial1904Offset = 1462;

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// The proleptic Gregorian date `days` after 1970-01-01.
CivilDate FromUnixDays(int64_t days) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t shifted = (5 * dayOfYear + 2) / 153;
  int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Serial day (1900 system) to its date, with the 1900-02-29 that spreadsheets count at 60 and
// 1900-01-00 at 0.
CivilDate FromSerial1900(int64_t serial) {
  if (serial == 0) return {1900, 1, 0};
  if (serial == 60) return {1900, 2, 29};
  // 1899-12-31 is 25568 days before 1970-01-01; after the fictitious day one less.
  return FromUnixDays(serial - (serial < 60 ? 25568 : 25569));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The Hijri date (B2) `days` after 1970-01-01, in the arithmetic calendar: 30-year cycles with
// leap years 2, 5, 7, 10, 13, 16, 18, 21, 24, 26 and 29, from the astronomical epoch (1 Muharram
// 1 is 622-07-15 of the Julian calendar, a day before the civil epoch), as a spreadsheet counts
// it: 1902-09-26 is 23 Jumada al-Akhirah 1320. A system set to an observed calendar can differ by
// a day.
CivilDate HijriFromUnixDays(int64_t days) {
  constexpr int64_t kEpoch = -492149;
  const int64_t elapsed = days - kEpoch;
  auto monthStart = [](int64_t year, int64_t month) {
    return 29 * (month - 1) + (6 * month - 1) / 11 + (year - 1) * 354 + FloorDiv(3 + 11 * year, 30);
  };
  const int64_t year = FloorDiv(30 * elapsed + 10646, 10631);
  const int64_t month = FloorDiv(11 * (elapsed - monthStart(year, 1)) + 330, 325);
  return {year, static_cast<int>(month), static_cast<int>(elapsed - monthStart(year, month) + 1)};
}

// Appends `number` with zeros in front up to `width` digits.
void AppendPadded(std::string& out, int64_t number, int width) {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  const int length = static_cast<int>(end - buffer);
  if (length < width) out.append(static_cast<size_t>(width - length), '0');
  out.append(buffer, end);
}

// A serial's date and time as a section shows them, rounded once to the finest unit it shows.
struct DateTime {
  CivilDate date;
  int weekday;  // 0 for Sunday
  int64_t hour;
  int64_t minute;
  int64_t second;
  int64_t subsecond;     // in units of 10^-precision seconds
  int precision;         // the decimals of a second kept, 0 to 3
  int64_t totalSeconds;  // since serial 0, for elapsed time
  bool twelveHour;       // the section shows AM/PM
  bool elapsedHours;     // it shows [h]: [m] and [s] stay within the hour
  bool elapsedMinutes;   // it shows [m]: [s] stays within the minute
};

// Empty for a serial before the first day or after 9999-12-31.
std::optional<DateTime> BreakDown(const Section& section, double serial, bool date1904) {
  DateTime time{};
  int subsecondDigits = 0;
  for (const Token& token : section.tokens) {
    if (token.kind == Kind::kSubsecond) subsecondDigits = std::max(subsecondDigits, token.count);
    if (token.kind == Kind::kAmPm) time.twelveHour = true;
    if (token.kind == Kind::kElapsedHour) time.elapsedHours = true;
    if (token.kind == Kind::kElapsedMinute) time.elapsedMinutes = true;
  }
  const int precision = std::min(subsecondDigits, 3);  // a spreadsheet keeps milliseconds
  int64_t unitsPerSecond = precision == 0 ? 1 : precision == 1 ? 10 : precision == 2 ? 100 : 1000;
  int64_t unitsPerDay = 86400 * unitsPerSecond;
  int64_t lastSerial = kLastSerial1900 - (date1904 ? kSerial1904Offset : 0);
  if (!(serial >= 0) || serial >= static_cast<double>(lastSerial + 1)) return std::nullopt;
  // Round to the smallest unit shown; a time that rounds up to midnight is the next day's 0:00.
  int64_t total = std::llround(serial * static_cast<double>(unitsPerDay));
  int64_t day = total / unitsPerDay;
  if (day > lastSerial) return std::nullopt;
  int64_t units = total % unitsPerDay;
  int64_t seconds = units / unitsPerSecond;
  time.precision = precision;
  time.subsecond = units % unitsPerSecond;
  time.totalSeconds = total / unitsPerSecond;
  time.date = date1904 ? FromUnixDays(day - 24107) : FromSerial1900(day);
  if (section.hijri) {
    // The 1900 system's day 0, 1900-01-00, is no day of the Hijri calendar: it shows as day 1.
    time.date = date1904
                    ? HijriFromUnixDays(day - 24107)
                    : HijriFromUnixDays(std::max<int64_t>(day, 1) - (day <= 60 ? 25568 : 25569));
  }
  time.weekday = static_cast<int>((day + (date1904 ? 5 : 6)) % 7);
  time.hour = seconds / 3600;
  time.minute = seconds / 60 % 60;
  time.second = seconds % 60;
  return time;
}

void AppendMonth(std::string& out, const Token& token, const Section& section, int month) {
  if (token.count <= 2) {
    AppendPadded(out, month, token.count);
    return;
  }
  const DateNames& names = *section.names;
  std::string_view name = section.hijri      ? kHijriMonths[month - 1]
                          : token.count == 3 ? names.shortMonths[month - 1]
                                             : names.months[month - 1];
  out += token.count == 5 ? name.substr(0, CharLength(name, 0)) : name;
}

// Appends the year, month or day that `token` shows; false for a token of another kind.
bool AppendDatePart(std::string& out, const Token& token, const Section& section,
                    const DateTime& time) {
  const CivilDate& date = time.date;
  switch (token.kind) {
    case Kind::kYear:
      if (token.count <= 2) {
        AppendPadded(out, date.year % 100, 2);
      } else {
        AppendPadded(out, date.year, 4);
      }
      return true;
    case Kind::kEraYear:
      AppendPadded(out, date.year, 1);
      return true;
    case Kind::kBuddhistYear:
      if (token.count <= 2) {
        AppendPadded(out, (date.year + 543) % 100, 2);
      } else {
        AppendPadded(out, date.year + 543, 4);
      }
      return true;
    case Kind::kMonth:
      AppendMonth(out, token, section, date.month);
      return true;
    case Kind::kDay:
      if (token.count <= 2) {
        AppendPadded(out, date.day, token.count);
      } else if (token.count == 3) {
        out += section.names->shortDays[time.weekday];
      } else {
        out += section.names->days[time.weekday];
      }
      return true;
    default:
      return false;
  }
}

// Appends the time part that `token` shows, or the token's text.
void AppendTimePart(std::string& out, const Token& token, const DateTime& time) {
  switch (token.kind) {
    case Kind::kHour: {
      int64_t shown = time.hour;
      if (time.twelveHour) shown = time.hour % 12 == 0 ? 12 : time.hour % 12;
      AppendPadded(out, shown, std::min(token.count, 2));
      break;
    }
    case Kind::kMinute:
      AppendPadded(out, time.minute, std::min(token.count, 2));
      break;
    case Kind::kSecond:
      AppendPadded(out, time.second, std::min(token.count, 2));
      break;
    case Kind::kSubsecond: {
      // The time is rounded once, to the finest fraction shown; a shorter token shows the
      // leading digits of that: 0.848 s under ".00 .000" reads ".84 .848".
      out += '.';
      const int shown = std::min(token.count, time.precision);
      int64_t leading = time.subsecond;
      for (int k = shown; k < time.precision; ++k) leading /= 10;
      if (shown > 0) AppendPadded(out, leading, shown);  // below 10^shown
      out.append(token.count - shown, '0');
      break;
    }
    case Kind::kElapsedHour:
      AppendPadded(out, time.totalSeconds / 3600, token.count);
      break;
    case Kind::kElapsedMinute:
      AppendPadded(out, time.elapsedHours ? time.minute : time.totalSeconds / 60, token.count);
      break;
    case Kind::kElapsedSecond:
      AppendPadded(out, time.elapsedHours || time.elapsedMinutes ? time.second : time.totalSeconds,
                   token.count);
      break;
    case Kind::kAmPm: {
      bool pm = time.hour >= 12;
      size_t slash = token.text.find('/');
      out += pm ? token.text.substr(slash + 1) : token.text.substr(0, slash);
      break;
    }
    default:
      out += token.text;
      break;
  }
}

}  // namespace

std::optional<std::string> RenderDate(const Section& section, double serial, bool date1904) {
  std::optional<DateTime> time = BreakDown(section, serial, date1904);
  if (!time) return std::nullopt;
  std::string out;
  for (const Token& token : section.tokens) {
    if (!AppendDatePart(out, token, section, *time)) AppendTimePart(out, token, *time);
  }
  return out;
}

}  // namespace platform::xlsx::number_format
