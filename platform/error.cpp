/*
 * Builds error texts from errno values, with ErrnoError placing the operation and path before the
 * system's message.
 */
#include "platform/error.h"

#include <cctype>
#include <cstring>

namespace platform {

std::string ErrnoText(int errorNumber) {
  std::string text = std::strerror(errorNumber);
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Error ErrnoError(std::string_view operation, std::string_view path, int errorNumber) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(errorNumber);
  return Error(std::move(text));
}

}  // namespace platform
