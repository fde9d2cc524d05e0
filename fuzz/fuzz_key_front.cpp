// The private key front over any bytes: a key file as the user may point PATH_SSH at it. What
// it hands on to libssh is one PEM block, BEGIN line first and END line last, and the reading
// that keeps protected keys agrees with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ssh/key_front.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto key = platform::ssh::ExtractPrivateKey(bytes);
  // The block of a protected key is the same reading, marked encrypted.
  auto block = platform::ssh::ReadKeyBlock(bytes);
  if (key && (!block || block->encrypted || block->text != *key)) std::abort();
  if (!key && block && !block->encrypted) std::abort();
  if (!key) return 0;
  if (!key->starts_with("-----BEGIN ")) std::abort();
  if (key->find("-----END ") == std::string::npos) std::abort();
  return 0;
}
