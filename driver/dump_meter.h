// The line that shows a streamed dump arriving: the bytes received so far and the mean rate since
// the dump started, rewritten in place (a carriage return first) at the first bytes and then at
// most every kDumpMeterInterval. Erase blanks it out, so that the next line is written where it
// stood and nothing of it stays on the screen. It is for a terminal only: ForStdout writes
// nothing when standard output is a file or a pipe. A failed write is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace driver {

inline constexpr std::chrono::milliseconds kDumpMeterInterval{250};

class DumpMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Printer = std::function<void(std::string_view)>;

  // A meter that writes through `print` with times from `clock`; the dump starts now.
  DumpMeter(Clock clock, Printer print);
  // One on standard output with the steady clock, or a silent one when that is no terminal.
  static DumpMeter ForStdout();

  // `bytes` more have arrived.
  void Count(std::size_t bytes);
  // "\r", as many blanks as the widest line took, "\r"; nothing when no line was written.
  void Erase();

 private:
  Clock clock_;
  Printer print_;  // empty: silent
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> lastLine_;
  std::int64_t bytes_ = 0;
  std::size_t widest_ = 0;  // columns of the widest line written
};

// "\r1234567 bytes reçus, 1.2 MB/s" for `bytes` after `elapsed`, without the rate before any time
// has passed; the rate in B/s, kB/s, MB/s or GB/s (powers of 1000).
std::string DumpMeterLine(std::int64_t bytes, std::chrono::nanoseconds elapsed);

}  // namespace driver
