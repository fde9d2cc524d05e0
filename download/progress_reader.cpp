/*
 * Adds up the bytes that pass through Read and, when an update is due, formats the running total
 * with ProgressLine and prints it before the caller gets the result.
 */
#include "download/progress_reader.h"

#include <cstdio>
#include <utility>

#include "platform/output.h"

namespace simply_ssh {
namespace {

constexpr std::chrono::nanoseconds kUpdateInterval = std::chrono::milliseconds(500);

}  // namespace

ProgressReader::ProgressReader(Reader& reader, std::int64_t totalSize, Clock clock, Printer print)
    : reader_(reader),
      totalSize_(totalSize),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      print_(print ? std::move(print) : Printer(&platform::PrintProgress)) {}

ReadResult ProgressReader::Read(std::span<std::byte> buffer) {
  ReadResult result = reader_.Read(buffer);
  bytesRead_ += static_cast<std::int64_t>(result.Count());
  auto now = clock_();
  // An empty lastUpdate_ makes the first read print; later the gap must exceed the interval, so a
  // read at exactly 500 ms prints only at the end of the data.
  bool due = !lastUpdate_ || now - *lastUpdate_ > kUpdateInterval;
  if (due || result.IsEndOfFile()) {
    lastUpdate_ = now;
    print_(Line());
  }
  return result;
}

std::string ProgressReader::Line() const { return ProgressLine(bytesRead_, totalSize_); }

std::string ProgressLine(std::int64_t bytesRead, std::int64_t totalSize) {
  char line[64];
  if (totalSize > 0) {
    // Converted before dividing, as integers would give 0 until the end: 1 of 3 prints 33.33%. The
    // value is not capped, so 150 of 100 prints 150.00%.
    double percent = static_cast<double>(bytesRead) / static_cast<double>(totalSize) * 100;
    std::snprintf(line, sizeof line, "\r%.2f%% ", percent);
    return std::string(line) + "téléchargé...";
  }
  return "\r" + std::to_string(bytesRead) + " bytes téléchargés...";
}

std::unique_ptr<ProgressReader> NewProgressReader(Reader& r, std::int64_t totalSize) {
  return std::make_unique<ProgressReader>(r, totalSize);
}

}  // namespace simply_ssh
