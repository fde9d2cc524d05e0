// The SFTP version 3 wire format: message types, a packet builder, a bounds-checked field
// decoder, file attributes, and PacketStream, which frames packets over a Channel it owns.
// Nothing here trusts the peer: every length is checked before use, a packet is limited to
// kMaxPacketLength bytes, and a malformed packet is a clear error, never an over-read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/sftp/channel.h"

namespace platform::sftp {

enum PacketType : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kFstat = 8,
  kStat = 17,
  kOpendir = 11,
  kReaddir = 12,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

// "OPEN", "DATA", ...; "type N" for the others.
std::string PacketTypeName(std::uint8_t type);

// The largest value of a packet's length field that we accept (OpenSSH's sftp-server limit).
constexpr std::uint32_t kMaxPacketLength = 256 * 1024;

constexpr std::uint32_t kOpenRead = 0x01;

// Appends packets to a byte buffer: Begin, the fields, End (which fills in the length).
class PacketBuilder {
 public:
  explicit PacketBuilder(std::vector<std::byte>& out) : out_(out) {}
  void Begin(std::uint8_t type);
  void U32(std::uint32_t value);
  void U64(std::uint64_t value);
  void String(std::string_view value);
  void String(std::span<const std::byte> value);
  void End();

 private:
  std::vector<std::byte>& out_;
  std::size_t start_ = 0;
};

// Reads the fields of one packet. The first failure sticks: later reads yield zero values, and
// Problem() says what went wrong.
class Decoder {
 public:
  explicit Decoder(std::span<const std::byte> data) : data_(data) {}
  std::uint8_t U8();
  std::uint32_t U32();
  std::uint64_t U64();
  // A uint32 length and that many bytes. The view points into the packet.
  std::string_view String();
  std::span<const std::byte> Bytes(std::size_t count);

  bool Ok() const { return problem_ == nullptr; }
  const char* Problem() const { return problem_; }
  void RecordProblem(const char* problem) {
    if (problem_ == nullptr) problem_ = problem;
  }
  std::size_t Remaining() const { return data_.size() - position_; }

 private:
  bool Need(std::size_t count);

  std::span<const std::byte> data_;
  std::size_t position_ = 0;
  const char* problem_ = nullptr;
};

// The file attributes of version 3; the owner ids and extended attributes are read and dropped.
// Times are seconds since 1970 (UTC), as the protocol sends them.
struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;  // last access
  std::optional<std::uint32_t> mtime;  // last modification

  // Permissions present and their file-type bits say "directory".
  bool IsDirectory() const { return permissions && (*permissions & 0xF000) == 0x4000; }
};

// Reads an attribute block; failures are reported through the decoder.
Attributes DecodeAttributes(Decoder& decoder);

// Packet framing over a channel. Outgoing packets are gathered in a buffer and sent by Flush, so
// that requests that go together leave in one write. Incoming packets are read into a buffer
// that holds at most two packets.
class PacketStream {
 public:
  explicit PacketStream(std::unique_ptr<Channel> channel);
  PacketStream(const PacketStream&) = delete;
  PacketStream& operator=(const PacketStream&) = delete;

  std::vector<std::byte>& Outgoing() { return outgoing_; }
  Status Flush();

  // The next packet without its length field (type byte first), valid until the next call.
  Result<std::span<const std::byte>> Next();
  // Whether a whole packet is buffered, so that Next will not wait for the channel.
  bool HasPacket() const;

 private:
  Status Fill(std::size_t wanted);

  std::unique_ptr<Channel> channel_;
  std::vector<std::byte> outgoing_;
  std::vector<std::byte> incoming_;
  std::size_t begin_ = 0;  // unread bytes are incoming_[begin_, end_)
  std::size_t end_ = 0;
};

}  // namespace platform::sftp
