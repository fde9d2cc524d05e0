// The known_hosts matcher, the explanation of its refusals and the host key order over any file
// content. The input is five header
// lines, then the file:
//   host \n (ignored) \n port \n key type \n key blob in base64 \n known_hosts content...
// so that the fuzzer can copy the key and names between the header and the lines it builds. The
// second line once held the remote address; the seed corpora keep it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ssh/base64.h"
#include "platform/ssh/known_hosts.h"

namespace {

std::string_view TakeLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view host = TakeLine(rest);
  TakeLine(rest);
  std::string_view portText = TakeLine(rest);
  std::string_view keyType = TakeLine(rest);
  std::optional<std::string> blob = platform::ssh::DecodeBase64(TakeLine(rest));
  if (!blob) return 0;
  int port = 0;
  for (char c : portText.substr(0, 5)) {
    if (c < '0' || c > '9') break;
    port = port * 10 + (c - '0');
  }
  std::span<const unsigned char> keyBlob(reinterpret_cast<const unsigned char*>(blob->data()),
                                         blob->size());
  // A refusal is explained, and its lines never hold a control character.
  if (!platform::ssh::CheckKnownHosts(rest, host, port, keyType, keyBlob)) {
    for (const std::string& line :
         platform::ssh::ExplainRefusal(rest, "known_hosts", host, port, keyType, keyBlob)) {
      for (char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
      }
    }
  }
  (void)platform::ssh::PreferredHostKeyAlgorithms(rest, host, port);
  return 0;
}
