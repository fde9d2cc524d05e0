// The SFTP version 3 client: lists directories and reads files over a Channel that it owns.
// A Client must outlive every File it opens; both are used from one thread. A malformed or
// unexpected reply breaks the client: that operation and every later one fail with the same
// protocol error. A status about a path names it: "open www/site9: file does not exist".
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/sftp/channel.h"
#include "platform/sftp/engine.h"
#include "platform/sftp/packet.h"
#include "platform/sftp/reader.h"

namespace platform::sftp {

struct DirEntry {
  std::string name;  // the last element of the server's name
  Attributes attributes;
};

class File;

class Client {
 public:
  // Sends INIT, reads VERSION (which must be 3) and asks for the server's limits when it offers
  // them; their answer is taken in with the replies that follow.
  static Result<std::unique_ptr<Client>> Start(std::unique_ptr<Channel> channel,
                                               ClientOptions options = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Destroying the client sends what is still buffered (a last CLOSE) without waiting for
  // replies.

  // All entries of the directory in the server's order, without "." and "..". The directory
  // handle is closed before this returns.
  Result<std::vector<DirEntry>> ReadDir(std::string_view path);

  // Opens `path` for reading. The size request and the first reads leave at once with it.
  Result<std::unique_ptr<File>> Open(std::string_view path);

  // The attributes of `path`, following a symbolic link (STAT).
  Result<Attributes> Stat(std::string_view path);

  // Both wait for the server's limits if their answer has not come yet.
  std::uint32_t ReadLength() {
    (void)engine_.SettleLimits();
    return engine_.ReadLength();
  }
  // The most handles (open files and directories) that the server lets one session hold at once,
  // as it states them in limits@openssh.com; empty when it does not offer that or states no limit.
  std::optional<std::uint64_t> MaxOpenHandles() {
    (void)engine_.SettleLimits();
    return engine_.MaxOpenHandles();
  }

  // The engine under this client, for File and TreeWalk.
  Engine& GetEngine() { return engine_; }

 private:
  Client(std::unique_ptr<Channel> channel, ClientOptions options)
      : engine_(std::move(channel), options) {}

  Engine engine_;
};

// An open remote file, read sequentially. Reads are pipelined: requests for the next blocks are
// kept in flight, their replies are matched by id and delivered in file order. Closing (or
// destroying) sends CLOSE without waiting for its status. Errors of the server's statuses name
// the file's path.
class File final : public Reader {
 public:
  // Opens `path` for reading on `engine`, waiting for the handle; the attributes request and the
  // first reads leave at once with it.
  static Result<std::unique_ptr<File>> Open(Engine& engine, std::string_view path);
  // Takes `handle`, which `engine` opened for `path`, and asks for its attributes (FSTAT). Given
  // `known` (what a listing said of the file) for a file that one read brings whole, it asks
  // nothing at first: the first reply shows whether the file still has the listed size, and
  // only if it does not, the attributes are asked then. No read leaves until Read or ReadAhead
  // asks for data.
  File(Engine& engine, std::string path, std::vector<std::byte> handle,
       std::optional<Attributes> known = std::nullopt);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override { Close(); }

  // The attributes from FSTAT, which left with the open, or those the file was given once the
  // first reply has shown its size: those the server sends of the size, the permissions and the
  // times.
  Result<Attributes> Stat();
  // The size from the same reply; 0 when the server reports none.
  Result<std::int64_t> Size();

  // Fills `buffer` unless the data ends first; the end comes with the last bytes or alone.
  ReadResult Read(std::span<std::byte> buffer) override;

  void Close();

  // ---- Reading ahead, for a walk that fetches files before their reader comes ----
  // Whether the file is read ahead: the engine's file-reply hook looks at it.
  bool IsAhead() const { return ahead_; }
  void SetAhead(bool ahead) { ahead_ = ahead; }
  // Asks for the file's data up to the size it reports (or `sizeHint` until it does) and one byte
  // more, so that a short reply ending at the size is its end. It stops once the file holds
  // `perFileBound` bytes ahead, or once `walkBytes`, which it raises by what it asks for, reaches
  // `walkBound`, or `walkReads`, which it raises by one for each request, reaches
  // `walkReadBound`. True when the file wants no more data now.
  bool ReadAhead(std::optional<std::uint64_t> sizeHint, std::size_t perFileBound,
                 std::size_t& walkBytes, std::size_t walkBound, std::size_t& walkReads,
                 std::size_t walkReadBound);
  // Takes in every reply that has come, in file order, without waiting; once every reply is in,
  // the handle goes back to the server before the data is read.
  void TakeInArrived();
  // Bytes asked for or held and not yet delivered.
  std::size_t BytesAhead() const { return requestedBytes_ + readyBytes_; }
  // READ requests in flight.
  std::size_t ReadsAhead() const { return inFlight_.size(); }
  // The handle has not gone back to the server.
  bool HoldsHandle() const { return !handleClosed_; }

 private:
  struct Request {
    std::uint32_t id;
    std::uint32_t length;
  };
  struct Chunk {
    std::vector<std::byte> body;  // a DATA reply's body; undelivered bytes are [begin, end())
    std::size_t begin = 0;
  };

  void SendRead(std::uint64_t offset, std::uint32_t length);
  // Asks for the attributes (FSTAT).
  void SendStat();
  // The first reply has shown whether the listed size holds: the listed attributes are the
  // file's, or they are asked for.
  void Confirm(bool listedSizeHolds);
  // Keeps up to window_ reads in flight (fewer past the known size).
  void TopUp();
  // Takes in the reply to the request at the front of the file, waiting for it when `wait`; a
  // failure is kept in failure_. False when it did not wait and the reply has not come yet.
  bool TakeInFront(bool wait);
  // The data ends at `offset`; requests past it are dropped.
  void EndAt(std::uint64_t offset);
  // Takes in the FSTAT reply, waiting for it when `wait`.
  void TakeInAttributes(bool wait);
  // Keeps the file's first failure, which every later read returns, and returns `error`.
  Status KeepFailure(Error error);
  // Every reply is in: the handle can go back to the server before the data is read.
  bool AllIn() const {
    return inFlight_.empty() && !attributesRequest_ && (endOffset_ || failure_);
  }
  // Gives the handle back (a CLOSE joins what is buffered), once; not on a broken engine.
  void CloseHandle();
  Engine::About About(std::string_view operation) const { return {operation, path_}; }

  Engine& engine_;
  std::string path_;
  std::vector<std::byte> handle_;
  bool closed_ = false;
  bool handleClosed_ = false;
  bool ahead_ = false;  // a walk reads it ahead of its reader
  std::optional<std::uint32_t> attributesRequest_;
  std::optional<Result<Attributes>> attributes_;
  std::optional<std::uint64_t> reportedSize_;  // known once the FSTAT reply has been taken in
  // The listing's attributes, until the first reply shows whether they hold.
  std::optional<Attributes> listed_;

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
