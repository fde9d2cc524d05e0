/*
 * Breaks the current time into local calendar fields and prints such fields as a fixed-width
 * stamp.
 */
#include "driver/clock.h"

#include <cstdio>

namespace driver {

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string TimeStamp(const std::tm& localTime) {
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0: 124 and 11 give "202412".
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", localTime.tm_year + 1900,
                localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                localTime.tm_sec);
  return stamp;
}

}  // namespace driver
