// The one place where an SFTP status reply becomes an error value. Codes 1, 2 and 3 have fixed
// texts ("EOF", "file does not exist", "permission denied"); every other code is shown with the
// server's message quoted and the code's name: sftp: "disk full" (SSH_FX_FAILURE). A status about
// a path names it before that text.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace platform::sftp {

enum StatusCode : std::uint32_t {
  kStatusOk = 0,
  kStatusEof = 1,
  kStatusNoSuchFile = 2,
  kStatusPermissionDenied = 3,
  kStatusFailure = 4,
  kStatusBadMessage = 5,
  kStatusNoConnection = 6,
  kStatusConnectionLost = 7,
  kStatusOpUnsupported = 8,
};

// "SSH_FX_FAILURE" for 4, ..., "unknown" above 8.
std::string_view StatusName(std::uint32_t code);

Error StatusError(std::uint32_t code, std::string_view message);

// A status's `error` for a request about `path`, which is escaped as printed names are:
// "open www/site9: file does not exist".
Error OnPath(std::string_view operation, std::string_view path, const Error& error);

}  // namespace platform::sftp
