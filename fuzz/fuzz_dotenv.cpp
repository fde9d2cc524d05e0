// The .env parser over any bytes. Besides memory safety, the harness checks what the loader
// relies on when it calls setenv: no name is empty or holds "=" or NUL, and no value holds NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto definitions = platform::dotenv::Parse(text);
  if (!definitions) return 0;
  for (const auto& [name, value] : *definitions) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      std::abort();
    }
    if (value.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}
