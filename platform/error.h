// The one error value of the program: a message text, printed as that text. Operations that can
// fail return Result<T> (or Status when there is no value); errors travel up unchanged and only
// the driver decides that one is fatal.
#pragma once

#include <expected>
#if !defined(__cpp_lib_expected)
#include "platform/expected_compat.h"
#endif
#include <ostream>
#include <string>
#include <string_view>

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

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

// The system's text for an error number, in lower case: "no such file or directory".
std::string ErrnoText(int errorNumber);

// The file layer's form: "open dumps/x.sql: permission denied".
Error ErrnoError(std::string_view operation, std::string_view path, int errorNumber);

}  // namespace platform
