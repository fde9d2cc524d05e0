// A hostile SFTP server for the fuzz targets: a channel that hands out a fixed script of the
// server's bytes (a correct VERSION reply, then the fuzzer's bytes verbatim) in reads of a chosen
// size, and swallows whatever the client writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/sftp/channel.h"

namespace fuzz {

// The first input byte picks the VERSION reply (bit 0: it offers limits@openssh.com) and how the
// stream is cut into reads (bits 1-3); the rest is what the server sends after VERSION.
// `size` must be at least 1.
std::unique_ptr<platform::sftp::Channel> ScriptedServer(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
