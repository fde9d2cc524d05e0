// ProgressReader: a byte source that wraps another, hands every read through unchanged, counts
// the bytes and keeps one progress line on standard output up to date (at the first read, after
// more than 500 ms on a monotonic clock, and at the end of the data). It borrows the wrapped
// source, which must outlive it. It has no failures of its own; a failed print is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sftp/reader.h"

namespace simply_ssh {

using Reader = platform::sftp::Reader;
using ReadResult = platform::sftp::ReadResult;

class ProgressReader final : public Reader {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Printer = std::function<void(std::string_view)>;

  // `clock` and `print` default to the steady clock and platform::PrintProgress.
  ProgressReader(Reader& reader, std::int64_t totalSize, Clock clock = {}, Printer print = {});

  ReadResult Read(std::span<std::byte> buffer) override;

  std::int64_t BytesRead() const { return bytesRead_; }

 private:
  std::string Line() const;

  Reader& reader_;
  const std::int64_t totalSize_;
  std::int64_t bytesRead_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastUpdate_;  // empty: nothing printed
  Clock clock_;
  Printer print_;
};

// The progress line for `bytesRead` of `totalSize` (no total when 0 or less): "\r33.30%
// téléchargé..." or "\r333 bytes téléchargés...".
std::string ProgressLine(std::int64_t bytesRead, std::int64_t totalSize);

// A reporter over `r`; nothing is printed yet.
std::unique_ptr<ProgressReader> NewProgressReader(Reader& r, std::int64_t totalSize);

}  // namespace simply_ssh
