#include "platform/xlsx/number_format.h"

#include <cstdio>

namespace platform::xlsx {

std::string FormatNumber(double value, int, std::string_view, bool) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.10G", value);
  return buffer;
}

}  // namespace platform::xlsx
