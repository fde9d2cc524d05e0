/*
 * Turns reply bodies, given without their type byte, into values or errors. Each function runs its
 * own Decoder over the body and checks it before handing anything on. Messages, handles and names
 * are views into the body, so the caller must keep those bytes alive while using them.
 */
#include "platform/sftp/replies.h"

#include <string>

#include "platform/quote.h"

namespace platform::sftp {
namespace {

// The smallest NAME entry: two empty strings and an empty attribute block.
constexpr std::size_t kMinNameEntry = 12;

// Trailing slashes go first, so "a/b/" gives "b" and not an empty name; "/" alone does give an
// empty one.
std::string_view LastElement(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return name;
}

}  // namespace

// Call it with a decoder that has recorded a problem: Problem() is null otherwise and cannot be
// appended to a string.
Error Malformed(std::string_view what, const Decoder& decoder) {
  return Error("sftp: malformed " + std::string(what) + " reply: " + decoder.Problem());
}

Result<StatusReply> DecodeStatus(std::span<const std::byte> body) {
  Decoder decoder(body);
  StatusReply status;
  status.code = decoder.U32();
  if (decoder.Ok() && decoder.Remaining() > 0) status.message = decoder.String();
  if (!decoder.Ok()) return Fail(Malformed("STATUS", decoder));
  return status;
}

Result<std::span<const std::byte>> DecodeHandle(std::span<const std::byte> body) {
  Decoder decoder(body);
  std::string_view handle = decoder.String();
  if (!decoder.Ok()) return Fail(Malformed("HANDLE", decoder));
  // Every request about the file carries its handle: a long one would make each of them long.
  if (handle.size() > kMaxHandleLength) {
    return Fail("sftp: the server gave a handle of " + std::to_string(handle.size()) +
                " bytes, longer than the " + std::to_string(kMaxHandleLength) +
                " bytes SFTP allows");
  }
  return std::span(reinterpret_cast<const std::byte*>(handle.data()), handle.size());
}

Status DecodeNames(std::span<const std::byte> body,
                   const std::function<Status(std::string_view, const Attributes&)>& entry) {
  Decoder decoder(body);
  std::uint32_t count = decoder.U32();
  // Refuses an impossible count before any entry is delivered: 30 bytes hold at most 30 / 12 = 2
  // names. The decoder has no problem recorded here, hence the separate error text.
  if (decoder.Ok() && count > decoder.Remaining() / kMinNameEntry) {
    return Fail("sftp: malformed NAME reply: " + std::to_string(count) +
                " names cannot fit in the packet");
  }
  for (std::uint32_t i = 0; i < count && decoder.Ok(); ++i) {
    std::string_view name = decoder.String();
    decoder.String();  // the long name, meant for people
    Attributes attributes = DecodeAttributes(decoder);
    // Keeps a half-read entry from the callback. Entries before it have already been delivered and
    // are not taken back when the reply turns out malformed.
    if (!decoder.Ok()) break;
    if (name.find('\0') != std::string_view::npos) {
      return Fail("sftp: the server sent a name with a NUL byte: " + Quote(name));
    }
    std::string_view base = LastElement(name);
    if (base == "." || base == "..") continue;
    if (Status taken = entry(base, attributes); !taken) return taken;
  }
  if (!decoder.Ok()) return Fail(Malformed("NAME", decoder));
  return {};
}

}  // namespace platform::sftp
