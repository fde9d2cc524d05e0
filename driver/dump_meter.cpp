/*
 * Adds up received bytes and redraws one progress line over itself. Count takes in each chunk but
 * prints only once the interval has passed, and keeps the widest width printed for Erase to blank.
 * The mean rate runs from construction, so waiting before the first chunk lowers it.
 */
#include "driver/dump_meter.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/output.h"

namespace driver {
namespace {

// The columns `line` takes on a terminal: its characters, the carriage return aside.
std::size_t Columns(std::string_view line) {
  std::size_t columns = 0;
  for (char c : line) {
    // UTF-8 continuation bytes do not start a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\r') ++columns;
  }
  return columns;
}

}  // namespace

// start_ calls clock_, which works because the class declares clock_ first.
DumpMeter::DumpMeter(Clock clock, Printer print)
    : clock_(std::move(clock)), print_(std::move(print)), start_(clock_()) {}

DumpMeter DumpMeter::ForStdout() {
  Printer print;
  if (platform::StdoutIsTerminal()) print = &platform::Print;
  return DumpMeter([] { return std::chrono::steady_clock::now(); }, std::move(print));
}

void DumpMeter::Count(std::size_t bytes) {
  bytes_ += static_cast<std::int64_t>(bytes);
  if (!print_) return;
  auto now = clock_();
  if (lastLine_ && now - *lastLine_ < kDumpMeterInterval) return;
  lastLine_ = now;
  std::string line = DumpMeterLine(bytes_, now - start_);
  // A shorter line leaves the tail of a longer one on screen, so Erase needs the widest, not the
  // last.
  widest_ = std::max(widest_, Columns(line));
  print_(line);
}

void DumpMeter::Erase() {
  if (!print_ || widest_ == 0) return;
  print_("\r" + std::string(widest_, ' ') + "\r");
  widest_ = 0;
  lastLine_.reset();
}

std::string DumpMeterLine(std::int64_t bytes, std::chrono::nanoseconds elapsed) {
  std::string line = "\r" + std::to_string(bytes) + " bytes reçus";
  if (elapsed.count() <= 0) return line;
  double rate = static_cast<double>(bytes) * 1e9 / static_cast<double>(elapsed.count());
  const char* const units[] = {"B/s", "kB/s", "MB/s", "GB/s"};
  std::size_t unit = 0;
  // 1234567 bytes in one second are divided twice, to "1.2 MB/s"; GB/s stays the unit however
  // large the rate.
  while (rate >= 1000 && unit + 1 < std::size(units)) {
    rate /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, ", %.1f %s", rate, units[unit]);
  return line + text;
}

}  // namespace driver
