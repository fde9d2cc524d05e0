// Number formats over any format code. The input is three lines and the code:
//   value \n numFmtId \n date system ("1" for 1904) \n format code...
// The value and the id are read as the workbook reader reads them from a sheet and its styles,
// and, as there, only finite values reach FormatNumber.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/xlsx/number_format.h"

namespace {

std::string_view TakeLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

template <typename T>
bool ParseWhole(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  double value = 0;
  if (!ParseWhole(TakeLine(rest), value) || !std::isfinite(value)) return 0;
  int numFmtId = 0;
  if (!ParseWhole(TakeLine(rest), numFmtId)) return 0;
  bool date1904 = TakeLine(rest) == "1";
  (void)platform::xlsx::FormatNumber(value, numFmtId, rest, date1904);
  return 0;
}
