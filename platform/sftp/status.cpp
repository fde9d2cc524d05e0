/*
 * Maps numeric status codes to names and error texts. StatusError builds the text for a code, and
 * OnPath puts the operation and path in front of an existing error's text.
 */
#include "platform/sftp/status.h"

#include <string>

#include "platform/quote.h"

namespace platform::sftp {

std::string_view StatusName(std::uint32_t code) {
  // Indexed by the code itself, so the order must follow the StatusCode values; code 4 picks
  // SSH_FX_FAILURE.
  static constexpr std::string_view kNames[] = {
      "SSH_FX_OK",
      "SSH_FX_EOF",
      "SSH_FX_NO_SUCH_FILE",
      "SSH_FX_PERMISSION_DENIED",
      "SSH_FX_FAILURE",
      "SSH_FX_BAD_MESSAGE",
      "SSH_FX_NO_CONNECTION",
      "SSH_FX_CONNECTION_LOST",
      "SSH_FX_OP_UNSUPPORTED",
  };
  return code < std::size(kNames) ? kNames[code] : "unknown";
}

Error StatusError(std::uint32_t code, std::string_view message) {
  switch (code) {
    case kStatusEof:
      return Error("EOF");
    case kStatusNoSuchFile:
      return Error("file does not exist");
    case kStatusPermissionDenied:
      return Error("permission denied");
    default:
      break;
  }
  std::string text = "sftp: ";
  text += Quote(message);
  text += " (";
  text += StatusName(code);
  text += ')';
  return Error(std::move(text));
}

// Builds a new Error from text alone, leaving the one passed in unchanged.
Error OnPath(std::string_view operation, std::string_view path, const Error& error) {
  std::string text(operation);
  text += ' ';
  text += EscapeForDisplay(path);
  text += ": ";
  text += error.Text();
  return Error(std::move(text));
}

}  // namespace platform::sftp
