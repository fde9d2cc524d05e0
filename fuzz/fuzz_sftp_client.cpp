// The SFTP client against a hostile server. The first input byte picks the server's VERSION
// reply (bit 0: it offers limits@openssh.com) and how the stream is cut into reads (bits 1-3);
// the rest is everything the server sends after VERSION, fed verbatim through a fake channel
// whose writes go nowhere. The client then lists a directory and reads a file to its end, as a
// site backup does. Request ids are deterministic (1, 2, 3, ... from the first request), so the
// seeds in the corpus are whole conversations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz/scripted_server.h"
#include "platform/sftp/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;

  auto client = platform::sftp::Client::Start(fuzz::ScriptedServer(data, size));
  if (!client) return 0;

  auto entries = (*client)->ReadDir("site");
  if (entries) {
    for (const platform::sftp::DirEntry& entry : *entries) {
      // The downloads rely on these: a listed name is one path element.
      if (entry.name == "." || entry.name == "..") std::abort();
      if (entry.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) std::abort();
    }
  }

  auto file = (*client)->Open("site/index.html");
  if (!file) return 0;
  (void)(*file)->Size();
  std::vector<std::byte> buffer(32 * 1024);
  for (;;) {
    platform::sftp::ReadResult read = (*file)->Read(buffer);
    if (read.Count() > buffer.size()) std::abort();
    if (read.IsEndOfFile() || read.IsFailure()) break;
    if (read.Count() == 0) std::abort();  // More with nothing placed would spin the copy
  }
  (*file)->Close();
  return 0;
}
