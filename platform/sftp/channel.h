// The byte stream that the SFTP client speaks over. The real one is an SSH channel running the
// "sftp" subsystem; tests give the client pipes to a local sftp-server or a scripted peer. The
// channel is owned by the client that is given it.
#pragma once

#include <cstddef>
#include <span>

#include "platform/error.h"

namespace platform::sftp {

class Channel {
 public:
  virtual ~Channel() = default;
  // Blocks until at least one byte is available and returns how many were placed in `buffer`
  // (at most its size); 0 means the peer closed the stream.
  virtual Result<std::size_t> Read(std::span<std::byte> buffer) = 0;
  // Writes all of `data`, or fails.
  virtual Status Write(std::span<const std::byte> data) = 0;
};

}  // namespace platform::sftp
