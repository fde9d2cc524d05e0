/*
 * Builds and reads length-prefixed packets with big-endian numbers. Requests are written field by
 * field between Begin and End into a byte vector, which Flush hands to the channel in one write.
 * On the way in, Next has Fill gather the length field and then the body, and returns a view into
 * the receive buffer that a Decoder can walk. A decoding failure sticks in the Decoder, so callers
 * can read several fields and check once.
 */
#include "platform/sftp/packet.h"

#include <cstring>
#include <string>

namespace platform::sftp {
namespace {

// Each byte is widened to unsigned 32 bits before its shift, so a high first byte cannot reach a
// sign bit. Bytes 00 00 01 04 give 260.
std::uint32_t LoadU32(const std::byte* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

}  // namespace

std::string PacketTypeName(std::uint8_t type) {
  switch (type) {
    case kInit:
      return "INIT";
    case kVersion:
      return "VERSION";
    case kOpen:
      return "OPEN";
    case kClose:
      return "CLOSE";
    case kRead:
      return "READ";
    case kFstat:
      return "FSTAT";
    case kStat:
      return "STAT";
    case kOpendir:
      return "OPENDIR";
    case kReaddir:
      return "READDIR";
    case kStatus:
      return "STATUS";
    case kHandle:
      return "HANDLE";
    case kData:
      return "DATA";
    case kName:
      return "NAME";
    case kAttrs:
      return "ATTRS";
    case kExtended:
      return "EXTENDED";
    case kExtendedReply:
      return "EXTENDED_REPLY";
    default:
      return "type " + std::to_string(type);
  }
}

void PacketBuilder::Begin(std::uint8_t type) {
  // Kept as an index, not a pointer: appending may reallocate the vector, and earlier packets may
  // already be in it.
  start_ = out_.size();
  out_.resize(start_ + 4);
  out_.push_back(std::byte{type});
}

void PacketBuilder::U32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(std::byte(value >> shift));
}

void PacketBuilder::U64(std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(std::byte(value >> shift));
}

void PacketBuilder::String(std::string_view value) {
  U32(static_cast<std::uint32_t>(value.size()));
  const auto* bytes = reinterpret_cast<const std::byte*>(value.data());
  out_.insert(out_.end(), bytes, bytes + value.size());
}

void PacketBuilder::String(std::span<const std::byte> value) {
  U32(static_cast<std::uint32_t>(value.size()));
  out_.insert(out_.end(), value.begin(), value.end());
}

void PacketBuilder::End() {
  // The length leaves out its own four bytes: a type byte and one U32 make 9 - 4 = 5, stored as 00
  // 00 00 05.
  auto length = static_cast<std::uint32_t>(out_.size() - start_ - 4);
  for (int i = 0; i < 4; ++i) out_[start_ + i] = std::byte(length >> (24 - 8 * i));
}

bool Decoder::Need(std::size_t count) {
  if (problem_ != nullptr) return false;
  // Comparing with what remains, instead of adding count to the position, keeps a huge count from
  // wrapping around.
  if (Remaining() < count) {
    RecordProblem("a field runs past the end of the packet");
    return false;
  }
  return true;
}

std::uint8_t Decoder::U8() {
  if (!Need(1)) return 0;
  return std::to_integer<std::uint8_t>(data_[position_++]);
}

std::uint32_t Decoder::U32() {
  if (!Need(4)) return 0;
  std::uint32_t value = LoadU32(data_.data() + position_);
  position_ += 4;
  return value;
}

std::uint64_t Decoder::U64() {
  std::uint64_t high = U32();
  std::uint64_t low = U32();
  return (high << 32) | low;
}

std::span<const std::byte> Decoder::Bytes(std::size_t count) {
  if (!Need(count)) return {};
  auto bytes = data_.subspan(position_, count);
  position_ += count;
  return bytes;
}

std::string_view Decoder::String() {
  std::uint32_t length = U32();
  // A failed length read yields 0, which would otherwise pass for an empty string.
  if (problem_ != nullptr) return {};
  if (Remaining() < length) {
    RecordProblem("a string runs past the end of the packet");
    return {};
  }
  auto bytes = Bytes(length);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Attributes DecodeAttributes(Decoder& decoder) {
  constexpr std::uint32_t kSize = 0x1, kUidGid = 0x2, kPermissions = 0x4, kTimes = 0x8,
                          kExtendedPairs = 0x80000000;
  Attributes attributes;
  std::uint32_t flags = decoder.U32();
  if (flags & kSize) attributes.size = decoder.U64();
  // The ids must still be stepped over, or the fields after them would be read from the wrong
  // place.
  if (flags & kUidGid) decoder.Bytes(8);
  if (flags & kPermissions) attributes.permissions = decoder.U32();
  if (flags & kTimes) {
    attributes.atime = decoder.U32();
    attributes.mtime = decoder.U32();
  }
  if (flags & kExtendedPairs) {
    std::uint32_t count = decoder.U32();
    // Each pair takes at least two length fields; a count that cannot fit ends here.
    if (count > decoder.Remaining() / 8)
      decoder.RecordProblem("an extended attribute count cannot fit");
    // With 20 bytes left a count of 3 is refused, as 20 / 8 = 2, and the recorded problem keeps
    // this loop from starting.
    for (std::uint32_t i = 0; i < count && decoder.Ok(); ++i) {
      decoder.String();
      decoder.String();
    }
  }
  if (!decoder.Ok()) return {};
  return attributes;
}

PacketStream::PacketStream(std::unique_ptr<Channel> channel)
    : channel_(std::move(channel)), incoming_(2 * (4 + kMaxPacketLength)) {}

Status PacketStream::Flush() {
  if (outgoing_.empty()) return {};
  Status written = channel_->Write(outgoing_);
  // Cleared after a failed write too, so a later Flush does not send the same bytes again.
  outgoing_.clear();
  return written;
}

Status PacketStream::Fill(std::size_t wanted) {
  if (end_ - begin_ >= wanted) return {};
  if (begin_ == end_) begin_ = end_ = 0;
  // Unread bytes move to the front when the space from begin_ on is too short. That leaves room
  // after end_ for the reads below, so a count of 0 means a closed connection and not a full
  // buffer. The move can overwrite a packet handed out earlier.
  if (incoming_.size() - begin_ < wanted) {
    std::memmove(incoming_.data(), incoming_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < wanted) {
    auto got = channel_->Read(std::span(incoming_).subspan(end_));
    if (!got) return ErrorOf(got);
    if (*got == 0) {
      if (end_ == begin_) return Fail("sftp: the server closed the connection");
      return Fail("sftp: the connection closed in the middle of a packet");
    }
    end_ += *got;
  }
  return {};
}

bool PacketStream::HasPacket() const {
  if (end_ - begin_ < 4) return false;
  std::uint32_t length = LoadU32(incoming_.data() + begin_);
  // A bad length is reported by Next, at once.
  return length == 0 || length > kMaxPacketLength || end_ - begin_ >= 4 + std::size_t{length};
}

Result<std::span<const std::byte>> PacketStream::Next() {
  if (Status header = Fill(4); !header) return ErrorOf(header);
  std::uint32_t length = LoadU32(incoming_.data() + begin_);
  if (length == 0) return Fail("sftp: the server sent a packet of length 0");
  if (length > kMaxPacketLength) {
    return Fail("sftp: the server sent a packet of " + std::to_string(length) +
                " bytes, more than the limit of " + std::to_string(kMaxPacketLength));
  }
  if (Status body = Fill(4 + std::size_t{length}); !body) return ErrorOf(body);
  // The position is taken after the second Fill, which may have moved the packet.
  std::span<const std::byte> packet(incoming_.data() + begin_ + 4, length);
  begin_ += 4 + std::size_t{length};
  return packet;
}

}  // namespace platform::sftp
