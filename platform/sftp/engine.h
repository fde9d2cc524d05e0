// The request and reply machinery under the SFTP client: requests go out with ids, replies are
// matched to them by id in whatever order they come, and handles go back with a CLOSE whose reply
// is dropped. Client, File and TreeWalk share it; nothing else is meant to use it. The engine owns
// its packet stream and is used from one thread. A malformed or unexpected reply breaks it: that
// operation and every later one fail with the same protocol error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/sftp/channel.h"
#include "platform/sftp/packet.h"

namespace platform::sftp {

struct ClientOptions {
  // Bytes asked for by one READ request; 0 takes the server's limit (limits@openssh.com) up to
  // kPreferredReadLength, or 32 KiB from a server that does not state one or states less than
  // kMinServerReadLength.
  std::uint32_t readLength = 0;
  // Read requests kept in flight once the window has ramped up.
  int maxReadsInFlight = 64;
  // Upper bound on the bytes asked for at once, which bounds what a file may hold buffered.
  std::size_t maxBytesInFlight = 8 * 1024 * 1024;
};

// The largest READ we send: a DATA reply to it still fits in kMaxPacketLength.
constexpr std::uint32_t kMaxReadLength = kMaxPacketLength - 1024;
constexpr std::uint32_t kDefaultReadLength = 32 * 1024;
// 64 requests of 128 KiB measured a little faster over libssh than 32 of 255 KiB.
constexpr std::uint32_t kPreferredReadLength = 128 * 1024;
// A server's read limit below this is not taken (the client reads with its own length): reads
// that small would take a request, and its memory, for every few bytes of a file.
constexpr std::uint32_t kMinServerReadLength = 4 * 1024;

class File;

class Engine {
 public:
  struct Reply {
    std::uint8_t type = 0;
    std::vector<std::byte> body;  // what follows the request id
  };
  using ReplyHandler = std::function<void(Reply&&)>;
  // What a request was about, for the error of its status: "open www/site9: ...".
  struct About {
    std::string_view operation;  // empty: the error stays as the status says it
    std::string_view path;
  };
  // What a STATUS reply says: its code and the error that it stands for. A malformed reply breaks
  // the engine: it has no code, and its error is that protocol error.
  struct ServerStatus {
    std::optional<std::uint32_t> code;
    Error error;
  };

  Engine(std::unique_ptr<Channel> channel, ClientOptions options);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Sends what is still buffered (a last CLOSE) without waiting for replies.
  ~Engine();

  // Sends INIT, reads VERSION (which must be 3) and asks for the server's limits when it offers
  // them, without waiting for their answer.
  Status Handshake();
  // Waits for the answer about the limits, if one is still to come; the engine's error when it
  // is broken.
  Status SettleLimits();
  // The limits have been asked for and their answer has not come yet: until it comes, the read
  // length and the handle limit are the defaults.
  bool LimitsPending() const { return limitsPending_; }

  const ClientOptions& Options() const { return options_; }
  std::uint32_t ReadLength() const { return readLength_; }
  std::optional<std::uint64_t> MaxOpenHandles() const { return maxOpenHandles_; }

  // ---- Requests sent ----
  // Starts a request: its type and id are written; the caller adds the fields and ends the packet
  // (builder.End()). It leaves with the next write of what is buffered.
  std::uint32_t BeginRequest(std::uint8_t type, PacketBuilder& builder);
  // A builder that appends to what is buffered to send.
  PacketBuilder Outgoing() { return PacketBuilder(stream_.Outgoing()); }
  // Sends a request of `type` whose only field is `path` and waits for its reply.
  Result<Reply> RequestPath(std::uint8_t type, std::string_view path);
  // The reply to `id` goes to `handler` as soon as it is read.
  void OnReply(std::uint32_t id, ReplyHandler handler) {
    pending_[id].handler = std::move(handler);
  }
  // The reply to `id` is one of `file`'s: when it is filed, the file-reply hook is told.
  void ForFile(std::uint32_t id, File* file) { pending_[id].file = file; }
  // Sends what is buffered; a failed write is kept and ends sending.
  void SendNow();

  // ---- Replies taken ----
  // Waits for the reply to `id`, keeping replies to other requests for later (or handing them to
  // their handlers). What is buffered to send leaves before the engine waits for the server, at
  // once if `id` is among it, else as TakeInOne lets it.
  Result<Reply> Await(std::uint32_t id);
  // Whether the reply to `id` has been read already.
  bool HasReply(std::uint32_t id) const;
  // Reads one packet and files it (or hands it to its handler). Before it waits for the server,
  // what is buffered leaves, unless enough replies are still to come to keep the link busy and
  // too little is buffered to be worth a write of its own: it then leaves with more, later.
  Status TakeInOne();
  // Nobody waits for the reply to `id` any more: it is read and dropped.
  void Abandon(std::uint32_t id);
  // A reply's buffer goes back for reuse.
  void Recycle(std::vector<std::byte>&& body);
  // Decodes a STATUS reply; the reply's buffer goes back for reuse.
  ServerStatus TakeStatus(Reply&& reply, About about = {});
  // The handle of a HANDLE reply, or the error of a STATUS reply in its place.
  Result<std::vector<std::byte>> TakeHandle(Reply&& reply, About about = {});
  // The attributes of an ATTRS reply, or the error of a STATUS one; a malformed reply breaks the
  // engine. The reply's buffer goes back for reuse.
  Result<Attributes> TakeAttributes(Reply&& reply, About about = {});

  // ---- Handles closed ----
  // Adds a CLOSE of `handle` to what is buffered; its reply is dropped. Nothing on a broken engine.
  void SendClose(std::span<const std::byte> handle);

  // ---- State ----
  // Breaks the engine with `error` (the first one stays) and returns it.
  Status Broken(Error error);
  bool IsBroken() const { return broken_.has_value(); }
  // The error that broke the engine; only when IsBroken().
  const Error& BrokenError() const { return *broken_; }
  bool WriteFailed() const { return writeError_.has_value(); }

  // A walk's hooks: `afterPacket` runs after each packet that was read, to send what the reply
  // makes possible; `afterFileReply` when a reply to one of a file's requests has been filed,
  // before `afterPacket`. Empty functions remove them.
  void SetHooks(std::function<void()> afterPacket, std::function<void(File&)> afterFileReply) {
    afterPacket_ = std::move(afterPacket);
    afterFileReply_ = std::move(afterFileReply);
  }

 private:
  struct Pending {
    std::uint8_t requestType = 0;
    bool abandoned = false;  // the reply is read and dropped
    std::optional<Reply> reply;
    ReplyHandler handler;  // when set, the reply goes there as soon as it is read
    File* file = nullptr;  // the file a READ or FSTAT is for
  };

  // Files one packet that was read; runs its handler and the hooks.
  Status Dispatch(std::span<const std::byte> packet);
  // Takes the read length and the handle limit from the answer about the limits.
  void TakeLimits(Reply&& reply);

  PacketStream stream_;
  ClientOptions options_;
  std::uint32_t readLength_ = kDefaultReadLength;
  std::optional<std::uint64_t> maxOpenHandles_;
  bool limitsPending_ = false;
  std::uint32_t nextId_ = 1;
  std::unordered_map<std::uint32_t, Pending> pending_;
  std::vector<std::vector<std::byte>> spareBodies_;
  std::optional<Error> broken_;
  // A failed write ends sending; replies to requests that had left are still read, so that a
  // dropped link reports what the read side saw.
  std::optional<Error> writeError_;
  std::uint32_t sentThrough_ = 0;  // the last request id that left in a successful write
  std::size_t repliesToCome_ = 0;  // requests that left and have not been answered yet
  std::function<void()> afterPacket_;
  std::function<void(File&)> afterFileReply_;
};

}  // namespace platform::sftp
