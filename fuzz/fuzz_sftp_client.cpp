// The SFTP client against a hostile server. The first input byte picks the server's VERSION
// reply (bit 0: it offers limits@openssh.com) and how the stream is cut into reads (bits 1-3);
// the rest is everything the server sends after VERSION, fed verbatim through a fake channel
// whose writes go nowhere. The client then lists a directory and reads a file to its end, as a
// site backup does. Request ids are deterministic (1, 2, 3, ... from the first request), so the
// seeds in the corpus are whole conversations.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/sftp/channel.h"
#include "platform/sftp/client.h"

namespace {

using platform::Result;
using platform::Status;

class ScriptedChannel final : public platform::sftp::Channel {
 public:
  ScriptedChannel(std::vector<std::byte> script, size_t maxRead)
      : script_(std::move(script)), maxRead_(maxRead) {}

  Result<size_t> Read(std::span<std::byte> buffer) override {
    size_t count = std::min({buffer.size(), script_.size() - position_, maxRead_});
    std::copy_n(script_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
    position_ += count;
    return count;
  }
  Status Write(std::span<const std::byte>) override { return {}; }

 private:
  std::vector<std::byte> script_;
  size_t position_ = 0;
  size_t maxRead_;
};

void AppendU32(std::vector<std::byte>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::byte(value >> shift));
}

void AppendString(std::vector<std::byte>& out, std::string_view text) {
  AppendU32(out, static_cast<uint32_t>(text.size()));
  for (char c : text) out.push_back(std::byte(c));
}

std::vector<std::byte> VersionReply(bool offersLimits) {
  std::vector<std::byte> body;
  body.push_back(std::byte{2});  // VERSION
  AppendU32(body, 3);
  if (offersLimits) {
    AppendString(body, "limits@openssh.com");
    AppendString(body, "1");
  }
  std::vector<std::byte> packet;
  AppendU32(packet, static_cast<uint32_t>(body.size()));
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

constexpr std::array<size_t, 8> kMaxReads = {SIZE_MAX, 1, 3, 7, 64, 1000, 4096, 65536};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::vector<std::byte> script = VersionReply((mode & 1) != 0);
  const auto* replies = reinterpret_cast<const std::byte*>(data + 1);
  script.insert(script.end(), replies, replies + (size - 1));

  auto client = platform::sftp::Client::Start(
      std::make_unique<ScriptedChannel>(std::move(script), kMaxReads[(mode >> 1) & 7]));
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
