// The SFTP version 3 client: lists directories and reads files over a Channel that it owns.
// A Client must outlive every File it opens; both are used from one thread. A malformed or
// unexpected reply breaks the client: that operation and every later one fail with the same
// protocol error. Every STATUS reply is read by TakeStatus, which turns it into its error.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/sftp/channel.h"
#include "platform/sftp/packet.h"
#include "platform/sftp/reader.h"

namespace platform::sftp {

struct ClientOptions {
  // Bytes asked for by one READ request; 0 takes the server's limit (limits@openssh.com) up to
  // kPreferredReadLength, or 32 KiB from a server that does not state one.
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

struct DirEntry {
  std::string name;  // the last element of the server's name
  Attributes attributes;
};

class File;
class TreeWalk;

class Client {
 public:
  // Sends INIT, reads VERSION (which must be 3) and asks for the server's limits when it offers
  // them.
  static Result<std::unique_ptr<Client>> Start(std::unique_ptr<Channel> channel,
                                               ClientOptions options = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Sends what is still buffered (a last CLOSE) without waiting for replies.
  ~Client();

  // All entries of the directory in the server's order, without "." and "..". The directory
  // handle is closed before this returns.
  Result<std::vector<DirEntry>> ReadDir(std::string_view path);

  // Opens `path` for reading. The size request and the first reads leave at once with it.
  Result<std::unique_ptr<File>> Open(std::string_view path);

  // The attributes of `path`, following a symbolic link (STAT).
  Result<Attributes> Stat(std::string_view path);

  std::uint32_t ReadLength() const { return readLength_; }
  // The most handles (open files and directories) that the server lets one session hold at once,
  // as it states them in limits@openssh.com; empty when it does not offer that or states no limit.
  std::optional<std::uint64_t> MaxOpenHandles() const { return maxOpenHandles_; }

 private:
  friend class File;
  friend class TreeWalk;
  struct Reply {
    std::uint8_t type = 0;
    std::vector<std::byte> body;  // what follows the request id
  };
  using ReplyHandler = std::function<void(Reply&&)>;
  struct Pending {
    std::uint8_t requestType = 0;
    bool abandoned = false;  // the reply is read and dropped
    std::optional<Reply> reply;
    ReplyHandler handler;  // when set, the reply goes there as soon as it is read
    File* file = nullptr;  // the file a READ or FSTAT is for
  };

  Client(std::unique_ptr<Channel> channel, ClientOptions options);
  Status Handshake();

  // Starts a request: its type and id are written; the caller adds the fields and ends the packet
  // (builder.End()). It leaves with the next write of what is buffered.
  std::uint32_t BeginRequest(std::uint8_t type, PacketBuilder& builder);
  // Waits for the reply to `id`, keeping replies to other requests for later (or handing them to
  // their handlers). What is buffered to send leaves before the client waits for the server.
  Result<Reply> Await(std::uint32_t id);
  // Whether the reply to `id` has been read already.
  bool HasReply(std::uint32_t id) const;
  // Reads one packet and files it (or hands it to its handler); sends what is buffered first.
  Status TakeInOne();
  // Files one packet that was read; runs its handler and the after-packet hook.
  Status Dispatch(std::span<const std::byte> packet);
  void OnReply(std::uint32_t id, ReplyHandler handler) {
    pending_[id].handler = std::move(handler);
  }
  // Sends what is buffered; a failed write is kept in writeError_.
  void SendNow();
  // Nobody waits for the reply to `id` any more.
  void Abandon(std::uint32_t id);
  void Recycle(std::vector<std::byte>&& body);
  Status Broken(Error error);
  // Adds a CLOSE of `handle` to what is buffered; its reply is dropped.
  void SendClose(std::span<const std::byte> handle);
  // What a STATUS reply says: its code and the error that it stands for (StatusError). A malformed
  // reply breaks the client: it has no code, and its error is that protocol error.
  struct ServerStatus {
    std::optional<std::uint32_t> code;
    Error error;
  };
  // Decodes a STATUS reply; the reply's buffer goes back for reuse.
  ServerStatus TakeStatus(Reply&& reply);
  // The handle of a HANDLE reply, or the error of a STATUS reply in its place.
  Result<std::vector<std::byte>> TakeHandle(Reply&& reply);
  // The attributes of an ATTRS reply, or the error of a STATUS one; a malformed reply breaks the
  // client. The reply's buffer goes back for reuse.
  Result<Attributes> TakeAttributes(Reply&& reply);
  // Sends a request of `type` whose only field is `path` and waits for its reply.
  Result<Reply> RequestPath(std::uint8_t type, std::string_view path);

  PacketStream stream_;
  ClientOptions options_;
  std::uint32_t readLength_ = kDefaultReadLength;
  std::optional<std::uint64_t> maxOpenHandles_;
  std::uint32_t nextId_ = 1;
  std::unordered_map<std::uint32_t, Pending> pending_;
  std::vector<std::vector<std::byte>> spareBodies_;
  std::optional<Error> broken_;
  // A failed write ends sending; replies to requests that had left are still read, so that a
  // dropped link reports what the read side saw.
  std::optional<Error> writeError_;
  std::uint32_t sentThrough_ = 0;  // the last request id that left in a successful write
  // Runs after each packet that was read: a walk uses it to send what the reply makes possible.
  std::function<void()> afterPacket_;
  // Runs when a reply to one of a file's requests has been filed, before afterPacket_.
  std::function<void(File&)> afterFileReply_;
};

// An open remote file, read sequentially. Reads are pipelined: requests for the next blocks are
// kept in flight, their replies are matched by id and delivered in file order. Closing (or
// destroying) sends CLOSE without waiting for its status.
class File final : public Reader {
 public:
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override { Close(); }

  // The attributes from FSTAT, which left with the open: those the server sends of the size, the
  // permissions and the times.
  Result<Attributes> Stat();
  // The size from the same reply; 0 when the server reports none.
  Result<std::int64_t> Size();

  // Fills `buffer` unless the data ends first; the end comes with the last bytes or alone.
  ReadResult Read(std::span<std::byte> buffer) override;

  void Close();

 private:
  friend class Client;
  friend class TreeWalk;
  struct Request {
    std::uint32_t id;
    std::uint32_t length;
  };
  struct Chunk {
    std::vector<std::byte> body;  // a DATA reply's body; undelivered bytes are [begin, end())
    std::size_t begin = 0;
  };

  File(Client& client, std::vector<std::byte> handle);
  void SendRead(std::uint64_t offset, std::uint32_t length);
  // Keeps up to window_ reads in flight (fewer past the known size).
  void TopUp();
  // Takes in the reply to the request at the front of the file, waiting for it when `wait`; a
  // failure is kept in failure_. False when it did not wait and the reply has not come yet.
  bool TakeInFront(bool wait);
  // The data ends at `offset`; requests past it are dropped.
  void EndAt(std::uint64_t offset);
  // Takes in every reply that has come, in file order, without waiting.
  void TakeInArrived();
  // Takes in the FSTAT reply, waiting for it when `wait`.
  void TakeInSize(bool wait);
  // Keeps the file's first failure, which every later read returns, and returns `error`.
  Status KeepFailure(Error error);
  // Bytes asked for or held and not yet delivered.
  std::size_t BytesAhead() const { return requestedBytes_ + readyBytes_; }
  // Every reply is in: the handle can go back to the server before the data is read.
  bool AllIn() const { return inFlight_.empty() && !sizeRequest_ && (endOffset_ || failure_); }
  // Gives the handle back (a CLOSE joins what is buffered), once; not on a broken client.
  void CloseHandle();

  Client& client_;
  std::vector<std::byte> handle_;
  bool closed_ = false;
  bool handleClosed_ = false;
  bool ahead_ = false;  // a walk reads it ahead of its reader
  std::optional<std::uint32_t> sizeRequest_;
  std::optional<Result<Attributes>> attributes_;
  std::optional<std::uint64_t> reportedSize_;  // known once the FSTAT reply has been taken in

  std::map<std::uint64_t, Request> inFlight_;  // by offset; together they cover what is not
                                               // taken in yet, up to nextOffset_
  std::uint64_t nextOffset_ = 0;
  std::uint64_t deliverOffset_ = 0;
  std::optional<std::uint64_t> endOffset_;
  std::size_t window_ = 1;
  std::size_t maxWindow_ = 1;
  std::size_t requestedBytes_ = 0;
  std::size_t readyBytes_ = 0;

  std::deque<Chunk> ready_;  // taken-in data in file order
  // A failure taken in ahead of the reader: it is reported once the data before it is delivered.
  std::optional<Error> failure_;
};

}  // namespace platform::sftp
