// Decoders of the SFTP replies that more than one request kind gets: STATUS, HANDLE and NAME.
// They only read; a malformed reply is an error whose text says which reply and what was wrong,
// and the caller treats it as a protocol error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/sftp/packet.h"

namespace platform::sftp {

Error Malformed(std::string_view what, const Decoder& decoder);

struct StatusReply {
  std::uint32_t code = 0;
  std::string_view message;  // points into the reply
};

// Some old servers end a status after its code; the message then reads as empty.
Result<StatusReply> DecodeStatus(std::span<const std::byte> body);

// The longest handle the protocol allows a server to give.
constexpr std::size_t kMaxHandleLength = 256;

// The handle of a HANDLE reply, pointing into the reply. A handle longer than kMaxHandleLength is
// an error: "sftp: the server gave a handle of 65536 bytes, longer than the 256 bytes SFTP
// allows".
Result<std::span<const std::byte>> DecodeHandle(std::span<const std::byte> body);

// Calls `entry` with each name of a NAME reply (the last element of what the server sent) and its
// attributes, leaving out "." and "..". A name with a NUL byte is an error. `entry` may stop the
// decoding with an error of its own, which is returned unchanged.
Status DecodeNames(std::span<const std::byte> body,
                   const std::function<Status(std::string_view, const Attributes&)>& entry);

}  // namespace platform::sftp
