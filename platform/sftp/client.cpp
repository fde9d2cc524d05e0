#include "platform/sftp/client.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/quote.h"
#include "platform/sftp/replies.h"
#include "platform/sftp/status.h"

namespace platform::sftp {
namespace {

// What a listing may hold in memory: each entry counts its name and a fixed overhead.
constexpr std::size_t kMaxListingBytes = 128 * 1024 * 1024;
constexpr std::size_t kListingEntryOverhead = 64;

}  // namespace

Result<std::unique_ptr<Client>> Client::Start(std::unique_ptr<Channel> channel,
                                              ClientOptions options) {
  std::unique_ptr<Client> client(new Client(std::move(channel), options));
  if (Status started = client->engine_.Handshake(); !started) return ErrorOf(started);
  return client;
}

Result<std::vector<DirEntry>> Client::ReadDir(std::string_view path) {
  auto opened = engine_.RequestPath(kOpendir, path);
  if (!opened) return ErrorOf(opened);
  auto handle = engine_.TakeHandle(std::move(*opened), {"open", path});
  if (!handle) return ErrorOf(handle);

  std::vector<DirEntry> entries;
  std::size_t listingBytes = 0;
  for (;;) {
    PacketBuilder next = engine_.Outgoing();
    std::uint32_t readId = engine_.BeginRequest(kReaddir, next);
    next.String(*handle);
    next.End();
    auto reply = engine_.Await(readId);
    if (!reply) return ErrorOf(reply);
    if (reply->type == kStatus) {
      Engine::ServerStatus status = engine_.TakeStatus(std::move(*reply), {"list", path});
      if (status.code == kStatusEof) break;
      engine_.SendClose(*handle);
      return Fail(std::move(status.error));
    }
    Status decoded = DecodeNames(
        reply->body, [&](std::string_view base, const Attributes& attributes) -> Status {
          listingBytes += base.size() + kListingEntryOverhead;
          if (listingBytes > kMaxListingBytes) {
            return Fail("sftp: the listing of " + Quote(path) + " is larger than " +
                        std::to_string(kMaxListingBytes >> 20) + " MiB");
          }
          entries.push_back(DirEntry{std::string(base), attributes});
          return {};
        });
    if (!decoded) return ErrorOf(engine_.Broken(decoded.error()));
    engine_.Recycle(std::move(reply->body));
  }
  engine_.SendClose(*handle);
  return entries;
}

Result<Attributes> Client::Stat(std::string_view path) {
  auto reply = engine_.RequestPath(kStat, path);
  if (!reply) return ErrorOf(reply);
  return engine_.TakeAttributes(std::move(*reply), {"stat", path});
}

Result<std::unique_ptr<File>> Client::Open(std::string_view path) {
  return File::Open(engine_, path);
}

Result<std::unique_ptr<File>> File::Open(Engine& engine, std::string_view path) {
  if (engine.IsBroken()) return Fail(engine.BrokenError());
  PacketBuilder builder = engine.Outgoing();
  std::uint32_t id = engine.BeginRequest(kOpen, builder);
  builder.String(path);
  builder.U32(kOpenRead);
  builder.U32(0);  // no attributes
  builder.End();
  auto reply = engine.Await(id);
  if (!reply) return ErrorOf(reply);
  auto handle = engine.TakeHandle(std::move(*reply), {"open", path});
  if (!handle) return ErrorOf(handle);
  // The attributes and the first block go out together, answered in the same round trip.
  auto file = std::make_unique<File>(engine, std::string(path), std::move(*handle));
  file->TopUp();
  // They leave now: the server answers while the caller prepares the local file.
  engine.SendNow();
  return file;
}

File::File(Engine& engine, std::string path, std::vector<std::byte> handle,
           std::optional<Attributes> known)
    : engine_(engine), path_(std::move(path)), handle_(std::move(handle)) {
  // The read length may come with the server's limits. A walk has them before its first open.
  (void)engine.SettleLimits();
  std::size_t byBytes = engine.Options().maxBytesInFlight / engine.ReadLength();
  maxWindow_ = std::clamp<std::size_t>(
      std::min<std::size_t>(
          byBytes, static_cast<std::size_t>(std::max(engine.Options().maxReadsInFlight, 1))),
      1, 1024);
  // The listing's attributes stand for a file that one read brings whole, once that read shows
  // the listed size; a file that changed since is asked (FSTAT) then, as any other is at once.
  if (known && known->size && *known->size < engine.ReadLength()) {
    reportedSize_ = known->size;
    listed_ = std::move(known);
    return;
  }
  SendStat();
}

void File::SendStat() {
  PacketBuilder stat = engine_.Outgoing();
  attributesRequest_ = engine_.BeginRequest(kFstat, stat);
  engine_.ForFile(*attributesRequest_, this);
  stat.String(handle_);
  stat.End();
}

void File::Confirm(bool listedSizeHolds) {
  if (listedSizeHolds) {
    attributes_ = std::move(*listed_);
  } else {
    reportedSize_.reset();
    SendStat();
  }
  listed_.reset();
}

Status File::KeepFailure(Error error) {
  if (!failure_) failure_ = error;
  return Fail(std::move(error));
}

Result<Attributes> File::Stat() {
  if (attributes_) return *attributes_;
  // Listed attributes wait for the first reply, which shows whether they still hold.
  while (listed_ && !closed_ && !failure_) {
    TopUp();
    if (inFlight_.empty()) break;
    TakeInFront(true);
  }
  if (listed_) {  // the read failed: its error comes with the data
    attributes_ = std::move(*listed_);
    listed_.reset();
    return *attributes_;
  }
  if (attributes_) return *attributes_;
  if (!attributesRequest_) return Fail("sftp: the file is closed");
  TakeInAttributes(true);
  return *attributes_;
}

Result<std::int64_t> File::Size() {
  auto attributes = Stat();
  if (!attributes) return ErrorOf(attributes);
  // A size beyond the signed range reads as negative, which shows as "no size".
  return static_cast<std::int64_t>(attributes->size.value_or(0));
}

void File::TakeInAttributes(bool wait) {
  if (!attributesRequest_ || (!wait && !engine_.HasReply(*attributesRequest_))) return;
  auto reply = engine_.Await(*attributesRequest_);
  attributesRequest_.reset();
  if (!reply) {
    attributes_ = ErrorOf(reply);
    return;
  }
  attributes_ = engine_.TakeAttributes(std::move(*reply), About("stat"));
  if (*attributes_) reportedSize_ = (*attributes_)->size;
}

void File::SendRead(std::uint64_t offset, std::uint32_t length) {
  PacketBuilder builder = engine_.Outgoing();
  std::uint32_t id = engine_.BeginRequest(kRead, builder);
  builder.String(handle_);
  builder.U64(offset);
  builder.U32(length);
  builder.End();
  engine_.ForFile(id, this);
  inFlight_[offset] = Request{id, length};
  requestedBytes_ += length;
}

void File::TopUp() {
  if (closed_ || handleClosed_ || failure_ || engine_.IsBroken()) return;
  // Once a size is known there is nothing to probe: the whole window goes out at once (a long
  // round trip would otherwise pay for every doubling). A size of 0 may hide content.
  std::size_t window = reportedSize_ && *reportedSize_ > 0 ? maxWindow_ : window_;
  while (inFlight_.size() < window && !endOffset_) {
    // Past the announced size, one request at a time finds the end (or a grown file).
    if (reportedSize_ && *reportedSize_ > 0 && nextOffset_ > *reportedSize_ && !inFlight_.empty()) {
      break;
    }
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - nextOffset_;
    if (room == 0) break;
    auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(engine_.ReadLength(), room));
    SendRead(nextOffset_, length);
    nextOffset_ += length;
  }
}

bool File::TakeInFront(bool wait) {
  auto front = inFlight_.begin();
  std::uint64_t offset = front->first;
  Request request = front->second;
  if (!wait && !engine_.HasReply(request.id)) return false;
  auto reply = engine_.Await(request.id);
  inFlight_.erase(front);
  requestedBytes_ -= request.length;
  if (!reply) {
    KeepFailure(reply.error());
    return true;
  }
  if (reply->type == kStatus) {
    Engine::ServerStatus status = engine_.TakeStatus(std::move(*reply), About("read"));
    if (status.code == kStatusEof) {
      if (listed_) Confirm(offset == 0 && *listed_->size == 0);
      EndAt(offset);
    } else {
      KeepFailure(std::move(status.error));
    }
    return true;
  }
  Decoder decoder(reply->body);
  std::uint32_t count = decoder.U32();
  if (decoder.Ok() && count > decoder.Remaining()) {
    decoder.RecordProblem("a string runs past the end of the packet");
  }
  if (!decoder.Ok()) {
    KeepFailure(engine_.Broken(Malformed("DATA", decoder)).error());
    return true;
  }
  if (count > request.length) {
    KeepFailure(engine_
                    .Broken(Error("sftp: the server sent " + std::to_string(count) +
                                  " bytes in reply to a read of " + std::to_string(request.length)))
                    .error());
    return true;
  }
  if (count == 0) {
    KeepFailure(engine_.Broken(Error("sftp: the server sent an empty DATA reply")).error());
    return true;
  }
  Chunk chunk{std::move(reply->body), 4};
  chunk.body.resize(4 + std::size_t{count});
  ready_.push_back(std::move(chunk));
  readyBytes_ += count;
  std::uint64_t end = offset + count;
  if (listed_) Confirm(offset == 0 && count < request.length && end == *listed_->size);
  if (count < request.length) {
    if (reportedSize_ && *reportedSize_ == end) {
      // A short block that ends at the announced size is the end of the file.
      EndAt(end);
    } else {
      SendRead(end, request.length - count);
    }
  }
  window_ = std::min(window_ + 1, maxWindow_);
  return true;
}

void File::EndAt(std::uint64_t offset) {
  endOffset_ = std::min(endOffset_.value_or(offset), offset);
  // Requests past the end have nothing to bring.
  for (auto it = inFlight_.lower_bound(*endOffset_); it != inFlight_.end();) {
    engine_.Abandon(it->second.id);
    requestedBytes_ -= it->second.length;
    it = inFlight_.erase(it);
  }
}

void File::TakeInArrived() {
  TakeInAttributes(false);
  // The size first: it tells where the data ends.
  if (!attributesRequest_) {
    while (!inFlight_.empty() && !failure_ && !attributesRequest_ && TakeInFront(false)) {
    }
  }
  if (AllIn()) CloseHandle();
}

bool File::ReadAhead(std::optional<std::uint64_t> sizeHint, std::size_t perFileBound,
                     std::size_t& walkBytes, std::size_t walkBound, std::size_t& walkReads,
                     std::size_t walkReadBound) {
  if (!ahead_ || handleClosed_ || failure_ || endOffset_) return true;
  std::optional<std::uint64_t> size = reportedSize_ ? reportedSize_ : sizeHint;
  std::uint64_t wanted = size ? *size + 1 : nextOffset_ == 0 ? engine_.ReadLength() : nextOffset_;
  while (nextOffset_ < wanted && walkBytes < walkBound && walkReads < walkReadBound &&
         BytesAhead() < perFileBound) {
    auto length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(engine_.ReadLength(), wanted - nextOffset_));
    SendRead(nextOffset_, length);
    nextOffset_ += length;
    walkBytes += length;
    ++walkReads;
  }
  return nextOffset_ >= wanted || BytesAhead() >= perFileBound;
}

ReadResult File::Read(std::span<std::byte> buffer) {
  if (closed_) return ReadResult::Failure(0, Error("sftp: read from a closed file"));
  // The size was asked for before the first block; knowing it tells where the file ends.
  if (attributesRequest_) (void)Stat();
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    if (!ready_.empty()) {
      Chunk& chunk = ready_.front();
      std::size_t count = std::min(chunk.body.size() - chunk.begin, buffer.size() - filled);
      std::memcpy(buffer.data() + filled, chunk.body.data() + chunk.begin, count);
      chunk.begin += count;
      deliverOffset_ += count;
      readyBytes_ -= count;
      filled += count;
      if (chunk.begin == chunk.body.size()) {
        engine_.Recycle(std::move(chunk.body));
        ready_.pop_front();
      }
      continue;
    }
    if (endOffset_ && deliverOffset_ >= *endOffset_) return ReadResult::EndOfFile(filled);
    if (failure_) return ReadResult::Failure(filled, *failure_);
    TopUp();
    if (inFlight_.empty() || inFlight_.begin()->first != deliverOffset_) {
      Error lost =
          engine_.IsBroken() ? engine_.BrokenError() : Error("sftp: no read request in flight");
      KeepFailure(lost);
      return ReadResult::Failure(filled, lost);
    }
    TakeInFront(true);
  }
  return ReadResult::More(filled);
}

void File::CloseHandle() {
  if (handleClosed_) return;
  handleClosed_ = true;
  engine_.SendClose(handle_);
}

void File::Close() {
  if (closed_) return;
  closed_ = true;
  if (attributesRequest_) engine_.Abandon(*attributesRequest_);
  attributesRequest_.reset();
  for (const auto& [offset, request] : inFlight_) engine_.Abandon(request.id);
  inFlight_.clear();
  requestedBytes_ = 0;
  for (Chunk& chunk : ready_) engine_.Recycle(std::move(chunk.body));
  ready_.clear();
  readyBytes_ = 0;
  CloseHandle();
}

}  // namespace platform::sftp
