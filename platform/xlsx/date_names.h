// Month and weekday names of the languages a number format can ask for with a locale prefix
// ([$-40C] French, [$-407] German...). Static tables: the pointers stay valid for the program's
// life. An unknown locale gets the English names.
#pragma once

#include <array>
#include <cstdint>

namespace platform::xlsx {

struct DateNames {
  std::array<const char*, 12> months;       // January first
  std::array<const char*, 12> shortMonths;  // "mmm"
  std::array<const char*, 7> days;          // Sunday first
  std::array<const char*, 7> shortDays;     // "ddd"
};

// The names for a Windows locale id; only its low 16 bits count (the high ones choose a calendar
// or digits).
const DateNames& DateNamesFor(uint32_t localeId);

// The English names, those of a code without a locale.
const DateNames& EnglishDateNames();

}  // namespace platform::xlsx
