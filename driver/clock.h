// The local clock that the database job names its dump files by, and the time stamp it writes
// into those names.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace driver {

// Reads the local clock as local time.
using LocalClock = std::function<std::tm()>;
std::tm LocalNow();

// "20241212_085159": year, month, day, "_", hour (00-23), minute, second.
std::string TimeStamp(const std::tm& localTime);

}  // namespace driver
