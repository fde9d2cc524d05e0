#include "platform/ssh/key_front.h"

namespace platform::ssh {

Result<std::string> ExtractPrivateKey(std::string_view fileBytes) {
  (void)fileBytes;
  return Fail("ssh: no key found");
}

}  // namespace platform::ssh
