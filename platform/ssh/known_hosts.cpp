#include "platform/ssh/known_hosts.h"

namespace platform::ssh {

Status CheckKnownHosts(std::string_view fileContent, std::string_view host,
                       std::string_view remoteIp, int port, std::string_view keyType,
                       std::span<const unsigned char> keyBlob) {
  (void)fileContent, (void)host, (void)remoteIp, (void)port, (void)keyType, (void)keyBlob;
  return Fail("knownhosts: key is unknown");
}

}  // namespace platform::ssh
