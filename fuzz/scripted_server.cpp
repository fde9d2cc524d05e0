/*
 * Turns a fuzz input into a channel that replays a fixed byte script. The script is a well-formed
 * VERSION packet followed by the input after its mode byte, and reads consume it from the front.
 * Writes are accepted and dropped, so the replies never depend on what the client asks.
 */
#include "fuzz/scripted_server.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace fuzz {
namespace {

using platform::Result;
using platform::Status;

class ScriptedChannel final : public platform::sftp::Channel {
 public:
  ScriptedChannel(std::vector<std::byte> script, std::size_t maxRead)
      : script_(std::move(script)), maxRead_(maxRead) {}

  // Gives the smallest of the buffer, the rest of the script and the read limit. With 10 bytes
  // left, a limit of 7 and a large buffer, the reads return 7, 3 and then 0 from there on.
  Result<std::size_t> Read(std::span<std::byte> buffer) override {
    std::size_t count = std::min({buffer.size(), script_.size() - position_, maxRead_});
    std::copy_n(script_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
    position_ += count;
    return count;
  }
  Status Write(std::span<const std::byte>) override { return {}; }

 private:
  std::vector<std::byte> script_;
  std::size_t position_ = 0;
  std::size_t maxRead_;
};

void AppendU32(std::vector<std::byte>& out, std::uint32_t value) {
  // Most significant byte first, as SFTP sends its integers.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::byte(value >> shift));
}

void AppendString(std::vector<std::byte>& out, std::string_view text) {
  AppendU32(out, static_cast<std::uint32_t>(text.size()));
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
  // The length prefix leaves out its own four bytes: it is 5 for the bare reply and 32 with the
  // extension.
  AppendU32(packet, static_cast<std::uint32_t>(body.size()));
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

constexpr std::array<std::size_t, 8> kMaxReads = {SIZE_MAX, 1, 3, 7, 64, 1000, 4096, 65536};

}  // namespace

std::unique_ptr<platform::sftp::Channel> ScriptedServer(const std::uint8_t* data,
                                                        std::size_t size) {
  const std::uint8_t mode = data[0];
  std::vector<std::byte> script = VersionReply((mode & 1) != 0);
  const auto* replies = reinterpret_cast<const std::byte*>(data + 1);
  script.insert(script.end(), replies, replies + (size - 1));
  // Mode 5 offers the extension through bit 0, and (5 >> 1) & 7 = 2 limits reads to 3 bytes.
  return std::make_unique<ScriptedChannel>(std::move(script), kMaxReads[(mode >> 1) & 7]);
}

}  // namespace fuzz
