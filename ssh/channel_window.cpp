#include "ssh/channel_window.h"

#include <algorithm>

#include "ssh/connection_internal.h"

namespace simply_ssh {

platform::Result<std::size_t> WriteWithinWindow(ssh_channel channel,
                                                std::span<const std::byte> data) {
  const std::size_t room = ssh_channel_window_size(channel);
  if (room == 0 || data.empty()) return std::size_t{0};
  const auto count = static_cast<std::uint32_t>(std::min({data.size(), room, kMaxChannelWrite}));
  const int wrote = ssh_channel_write(channel, data.data(), count);
  if (wrote < 0) return platform::Fail(LibsshText(ssh_channel_get_session(channel)));
  return static_cast<std::size_t>(wrote);
}

}  // namespace simply_ssh
