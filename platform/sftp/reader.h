// A byte source with one read operation, and the result of one read: a count of bytes placed and
// an outcome (more may follow, the end of the data, or a failure). The open SFTP file is one; the
// progress reporter wraps one. A source never throws; it reports failures in the result.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "platform/error.h"

namespace platform::sftp {

class ReadResult {
 public:
  // `count` bytes were placed and more may follow.
  static ReadResult More(std::size_t count) { return ReadResult(count, false, std::nullopt); }
  // `count` bytes (possibly none) were placed and the data has ended.
  static ReadResult EndOfFile(std::size_t count) { return ReadResult(count, true, std::nullopt); }
  // `count` bytes (possibly none) were placed, then the source failed with `error`.
  static ReadResult Failure(std::size_t count, Error error) {
    return ReadResult(count, false, std::move(error));
  }

  std::size_t Count() const { return count_; }
  bool IsEndOfFile() const { return endOfFile_; }
  bool IsFailure() const { return error_.has_value(); }
  // Only for a failure.
  const Error& GetError() const { return *error_; }

  bool operator==(const ReadResult&) const = default;

 private:
  ReadResult(std::size_t count, bool endOfFile, std::optional<Error> error)
      : count_(count), endOfFile_(endOfFile), error_(std::move(error)) {}

  std::size_t count_;
  bool endOfFile_;
  std::optional<Error> error_;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Places up to `buffer.size()` bytes at the start of `buffer`.
  virtual ReadResult Read(std::span<std::byte> buffer) = 0;
};

}  // namespace platform::sftp
