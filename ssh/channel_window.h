// The flow control of a libssh channel, as the command session and the SFTP channel both use it:
// writes sized to the server's window, so that libssh never waits for it, and the widening of
// our own receive window. For the SSH folder's own files only; the channel stays the caller's.
#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace simply_ssh {

// The most one channel write hands to libssh at once.
inline constexpr std::size_t kMaxChannelWrite = 4 << 20;

// Writes the start of `data` to `channel`, as much as the server's window takes (at most
// kMaxChannelWrite), without waiting: the count written, 0 when the window is shut, or libssh's
// text.
platform::Result<std::size_t> WriteWithinWindow(ssh_channel channel,
                                                std::span<const std::byte> data);

// Our receive window on one channel. libssh keeps it as large as the largest read asked of it
// (and at least its own 1.28 MB): a read that asks for the whole window lets the server send that
// much ahead, which a long round trip needs. Each widening costs a window message that both ends
// must handle, so a read asks for the whole window only at first and then once half of it has
// been used since the last such read; reads in between ask for less than what is left of it.
class ReceiveWindow {
 public:
  explicit ReceiveWindow(std::uint32_t size) : size_(size), sinceWidened_(size) {}

  std::uint32_t Size() const { return size_; }
  // Whether the next read should ask for the whole window.
  bool WideningDue() const { return sinceWidened_ >= size_ / 2; }
  // The count for a read that widens the window: all of it.
  std::uint32_t Widen() {
    sinceWidened_ = 0;
    return size_;
  }
  // Counts what a read handed over.
  void Received(std::size_t count) { sinceWidened_ += count; }

 private:
  std::uint32_t size_;
  std::size_t sinceWidened_;
};

}  // namespace simply_ssh
