// The one error value of the program: a message text, printed as that text. Operations that can
// fail return Result<T> (or Status when there is no value), built with Fail and passed on with
// ErrorOf; errors travel up unchanged and only the driver decides that one is fatal. Code names
// Result, Status, Fail and ErrorOf, never std::expected itself, so that the clang build can use
// the stand-in of expected_compat.h.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#if !defined(__cpp_lib_expected)
#include "platform/expected_compat.h"
#endif

namespace platform {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }
  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

inline std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.Text();
}

#if defined(__cpp_lib_expected)
template <typename T, typename E>
using Expected = std::expected<T, E>;
template <typename E>
using Unexpected = std::unexpected<E>;
#else
template <typename T, typename E>
using Expected = compat::expected<T, E>;
template <typename E>
using Unexpected = compat::unexpected<E>;
#endif

template <typename T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

// A failure to return: `return Fail("sftp: the file is closed");`.
inline Unexpected<Error> Fail(std::string text) { return Unexpected<Error>(Error(std::move(text))); }
inline Unexpected<Error> Fail(Error error) { return Unexpected<Error>(std::move(error)); }

// Passes the error of a failed result on to the caller: `if (!file) return ErrorOf(file);`.
template <typename T>
Unexpected<Error> ErrorOf(const Result<T>& failed) {
  return Unexpected<Error>(failed.error());
}
template <typename T>
Unexpected<Error> ErrorOf(Result<T>&& failed) {
  return Unexpected<Error>(std::move(failed).error());
}

// The system's text for an error number, in lower case: "no such file or directory".
std::string ErrnoText(int errorNumber);

// The file layer's form: "open dumps/x.sql: permission denied".
Error ErrnoError(std::string_view operation, std::string_view path, int errorNumber);

}  // namespace platform
