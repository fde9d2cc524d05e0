// The one place where an SFTP status reply becomes an error value. Codes 1, 2 and 3 have fixed
// texts ("EOF", "file does not exist", "permission denied"); every other code is shown with the
// server's message quoted and the code's name: sftp: "disk full" (SSH_FX_FAILURE).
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

}  // namespace platform::sftp
