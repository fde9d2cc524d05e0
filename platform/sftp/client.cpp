#include "platform/sftp/client.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/quote.h"
#include "platform/sftp/replies.h"
#include "platform/sftp/status.h"

namespace platform::sftp {
namespace {

constexpr std::uint32_t kProtocolVersion = 3;
// What a listing may hold in memory: each entry counts its name and a fixed overhead.
constexpr std::size_t kMaxListingBytes = 128 * 1024 * 1024;
constexpr std::size_t kListingEntryOverhead = 64;

// The reply that answers each request, besides STATUS.
std::uint8_t ResultType(std::uint8_t requestType) {
  switch (requestType) {
    case kOpen:
    case kOpendir:
      return kHandle;
    case kRead:
      return kData;
    case kReaddir:
      return kName;
    case kFstat:
    case kStat:
      return kAttrs;
    case kExtended:
      return kExtendedReply;
    default:
      return kStatus;
  }
}

}  // namespace

Client::Client(std::unique_ptr<Channel> channel, ClientOptions options)
    : stream_(std::move(channel)), options_(options) {}

Client::~Client() {
  if (!broken_ && !writeError_) (void)stream_.Flush();
}

Result<std::unique_ptr<Client>> Client::Start(std::unique_ptr<Channel> channel,
                                              ClientOptions options) {
  std::unique_ptr<Client> client(new Client(std::move(channel), options));
  if (Status started = client->Handshake(); !started) return ErrorOf(started);
  return client;
}

Status Client::Handshake() {
  PacketBuilder builder(stream_.Outgoing());
  builder.Begin(kInit);
  builder.U32(kProtocolVersion);
  builder.End();
  // A server that has already gone shows as a closed stream rather than a failed write.
  if (Status sent = stream_.Flush(); !sent) writeError_ = sent.error();
  auto packet = stream_.Next();
  if (!packet) return Broken(packet.error());
  Decoder decoder(*packet);
  std::uint8_t type = decoder.U8();
  if (type != kVersion) {
    return Broken(Error("sftp: the server answered INIT with " + PacketTypeName(type)));
  }
  std::uint32_t version = decoder.U32();
  bool offersLimits = false;
  while (decoder.Ok() && decoder.Remaining() > 0) {
    std::string_view name = decoder.String();
    std::string_view data = decoder.String();
    if (name == "limits@openssh.com" && data == "1") offersLimits = true;
  }
  if (!decoder.Ok()) return Broken(Malformed("VERSION", decoder));
  if (version != kProtocolVersion) {
    return Broken(
        Error("sftp: the server speaks protocol version " + std::to_string(version) + ", not 3"));
  }

  if (options_.readLength > 0) readLength_ = std::min(options_.readLength, kMaxReadLength);
  if (!offersLimits) return {};
  PacketBuilder request(stream_.Outgoing());
  std::uint32_t id = BeginRequest(kExtended, request);
  request.String(std::string_view("limits@openssh.com"));
  request.End();
  auto reply = Await(id);
  if (!reply) return ErrorOf(reply);
  if (reply->type == kExtendedReply) {
    // The packet and read lengths come first; the write length and the handles follow, and a
    // server that stops after the first two states no limit on them. 0 states no limit.
    Decoder limits(reply->body);
    std::uint64_t maxPacket = limits.U64();
    std::uint64_t maxRead = limits.U64();
    if (!limits.Ok()) return Broken(Malformed("limits@openssh.com", limits));
    if (limits.Remaining() >= 16) {
      limits.U64();  // the write length: nothing is written
      if (std::uint64_t maxHandles = limits.U64(); maxHandles > 0) maxOpenHandles_ = maxHandles;
    }
    if (options_.readLength == 0) {
      std::uint64_t length = std::min<std::uint64_t>(maxRead, kPreferredReadLength);
      if (maxPacket > 1024) length = std::min<std::uint64_t>(length, maxPacket - 1024);
      if (length > 0) readLength_ = static_cast<std::uint32_t>(length);
    }
  }
  Recycle(std::move(reply->body));
  return {};
}

std::uint32_t Client::BeginRequest(std::uint8_t type, PacketBuilder& builder) {
  builder.Begin(type);
  std::uint32_t id = nextId_++;
  builder.U32(id);
  pending_[id] = Pending{type, false, std::nullopt, {}, nullptr};
  return id;
}

Status Client::Broken(Error error) {
  if (!broken_) broken_ = error;
  return Fail(std::move(error));
}

Result<Client::Reply> Client::Await(std::uint32_t id) {
  if (broken_) return Fail(*broken_);
  SendNow();
  for (;;) {
    if (writeError_ && id > sentThrough_) return ErrorOf(Broken(*writeError_));
    auto awaited = pending_.find(id);
    if (awaited == pending_.end()) {
      return Fail("sftp: no request " + std::to_string(id));
    }
    if (awaited->second.reply) {
      Reply reply = std::move(*awaited->second.reply);
      pending_.erase(awaited);
      return reply;
    }
    if (Status taken = TakeInOne(); !taken) return ErrorOf(taken);
  }
}

bool Client::HasReply(std::uint32_t id) const {
  auto pending = pending_.find(id);
  return pending != pending_.end() && pending->second.reply.has_value();
}

Status Client::TakeInOne() {
  if (broken_) return Fail(*broken_);
  // Requests that replies made possible leave before we wait for more.
  if (!stream_.HasPacket()) SendNow();
  auto packet = stream_.Next();
  if (!packet) return Broken(packet.error());
  return Dispatch(*packet);
}

Status Client::Dispatch(std::span<const std::byte> packet) {
  Decoder decoder(packet);
  std::uint8_t type = decoder.U8();
  std::uint32_t replyId = decoder.U32();
  if (!decoder.Ok()) return Broken(Error("sftp: the server sent a packet too short for a reply"));
  auto pending = pending_.find(replyId);
  if (pending == pending_.end()) {
    return Broken(Error("sftp: the server sent " + PacketTypeName(type) + " for request id " +
                        std::to_string(replyId) + ", which is not waiting for a reply"));
  }
  std::uint8_t requestType = pending->second.requestType;
  if (type != kStatus && type != ResultType(requestType)) {
    return Broken(Error("sftp: the server answered " + PacketTypeName(requestType) + " with " +
                        PacketTypeName(type)));
  }
  if (pending->second.abandoned) {
    pending_.erase(pending);
  } else if (pending->second.reply) {
    return Broken(
        Error("sftp: the server answered request id " + std::to_string(replyId) + " twice"));
  } else {
    Reply reply;
    reply.type = type;
    auto body = packet.subspan(5);
    // A spare buffer serves a reply of about its size: a small reply held for long (a file read
    // ahead) must not keep a large buffer.
    if (!spareBodies_.empty() && spareBodies_.back().capacity() <= 2 * body.size()) {
      reply.body = std::move(spareBodies_.back());
      spareBodies_.pop_back();
    }
    reply.body.assign(body.begin(), body.end());
    if (pending->second.handler) {
      ReplyHandler handler = std::move(pending->second.handler);
      pending_.erase(pending);
      handler(std::move(reply));
    } else {
      pending->second.reply = std::move(reply);
      if (pending->second.file != nullptr && afterFileReply_)
        afterFileReply_(*pending->second.file);
    }
  }
  if (afterPacket_ && !broken_) afterPacket_();
  return {};
}

void Client::SendNow() {
  if (broken_ || writeError_) return;
  if (Status sent = stream_.Flush(); sent) {
    sentThrough_ = nextId_ - 1;
  } else {
    writeError_ = sent.error();
  }
}

void Client::Abandon(std::uint32_t id) {
  auto pending = pending_.find(id);
  if (pending == pending_.end()) return;
  if (pending->second.reply) {
    Recycle(std::move(pending->second.reply->body));
    pending_.erase(pending);
  } else {
    pending->second.abandoned = true;
  }
}

void Client::Recycle(std::vector<std::byte>&& body) {
  // A few spare buffers are enough: replies are taken in about as fast as they arrive.
  if (body.capacity() > 0 && spareBodies_.size() < 4) spareBodies_.push_back(std::move(body));
}

Client::ServerStatus Client::TakeStatus(Reply&& reply) {
  auto status = DecodeStatus(reply.body);
  if (!status) {
    Recycle(std::move(reply.body));
    return {std::nullopt, Broken(status.error()).error()};
  }
  // The message points into the reply: the error is made before the buffer goes back.
  ServerStatus taken{status->code, StatusError(status->code, status->message)};
  Recycle(std::move(reply.body));
  return taken;
}

Result<std::vector<std::byte>> Client::TakeHandle(Reply&& reply) {
  if (reply.type == kStatus) return Fail(TakeStatus(std::move(reply)).error);
  Result<std::vector<std::byte>> taken;
  if (auto handle = DecodeHandle(reply.body); !handle) {
    taken = ErrorOf(Broken(handle.error()));
  } else {
    taken = std::vector<std::byte>(handle->begin(), handle->end());
  }
  Recycle(std::move(reply.body));
  return taken;
}

void Client::SendClose(std::span<const std::byte> handle) {
  PacketBuilder builder(stream_.Outgoing());
  std::uint32_t id = BeginRequest(kClose, builder);
  builder.String(handle);
  builder.End();
  pending_[id].abandoned = true;
}

Result<Client::Reply> Client::RequestPath(std::uint8_t type, std::string_view path) {
  if (broken_) return Fail(*broken_);
  PacketBuilder builder(stream_.Outgoing());
  std::uint32_t id = BeginRequest(type, builder);
  builder.String(path);
  builder.End();
  return Await(id);
}

Result<Attributes> Client::TakeAttributes(Reply&& reply) {
  if (reply.type == kStatus) return Fail(TakeStatus(std::move(reply)).error);
  Decoder decoder(reply.body);
  Result<Attributes> attributes = DecodeAttributes(decoder);
  if (!decoder.Ok()) attributes = ErrorOf(Broken(Malformed("ATTRS", decoder)));
  Recycle(std::move(reply.body));
  return attributes;
}

Result<std::vector<DirEntry>> Client::ReadDir(std::string_view path) {
  auto opened = RequestPath(kOpendir, path);
  if (!opened) return ErrorOf(opened);
  auto handle = TakeHandle(std::move(*opened));
  if (!handle) return ErrorOf(handle);

  std::vector<DirEntry> entries;
  std::size_t listingBytes = 0;
  for (;;) {
    PacketBuilder next(stream_.Outgoing());
    std::uint32_t readId = BeginRequest(kReaddir, next);
    next.String(*handle);
    next.End();
    auto reply = Await(readId);
    if (!reply) return ErrorOf(reply);
    if (reply->type == kStatus) {
      ServerStatus status = TakeStatus(std::move(*reply));
      if (status.code == kStatusEof) break;
      // A malformed status has broken the client: nothing more goes to the server.
      if (status.code.has_value()) SendClose(*handle);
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
    if (!decoded) return ErrorOf(Broken(decoded.error()));
    Recycle(std::move(reply->body));
  }
  SendClose(*handle);
  return entries;
}

Result<Attributes> Client::Stat(std::string_view path) {
  auto reply = RequestPath(kStat, path);
  if (!reply) return ErrorOf(reply);
  return TakeAttributes(std::move(*reply));
}

Result<std::unique_ptr<File>> Client::Open(std::string_view path) {
  if (broken_) return Fail(*broken_);
  PacketBuilder builder(stream_.Outgoing());
  std::uint32_t id = BeginRequest(kOpen, builder);
  builder.String(path);
  builder.U32(kOpenRead);
  builder.U32(0);  // no attributes
  builder.End();
  auto reply = Await(id);
  if (!reply) return ErrorOf(reply);
  auto handle = TakeHandle(std::move(*reply));
  if (!handle) return ErrorOf(handle);
  std::unique_ptr<File> file(new File(*this, std::move(*handle)));

  // The size and the first block go out together, answered in the same round trip.
  PacketBuilder stat(stream_.Outgoing());
  file->sizeRequest_ = BeginRequest(kFstat, stat);
  pending_[*file->sizeRequest_].file = file.get();
  stat.String(file->handle_);
  stat.End();
  file->TopUp();
  // They leave now: the server answers while the caller prepares the local file.
  SendNow();
  return file;
}

File::File(Client& client, std::vector<std::byte> handle)
    : client_(client), handle_(std::move(handle)) {
  std::size_t byBytes = client.options_.maxBytesInFlight / client.readLength_;
  maxWindow_ = std::clamp<std::size_t>(
      std::min<std::size_t>(
          byBytes, static_cast<std::size_t>(std::max(client.options_.maxReadsInFlight, 1))),
      1, 1024);
}

Status File::KeepFailure(Error error) {
  if (!failure_) failure_ = error;
  return Fail(std::move(error));
}

Result<Attributes> File::Stat() {
  if (attributes_) return *attributes_;
  if (!sizeRequest_) return Fail("sftp: the file is closed");
  TakeInSize(true);
  return *attributes_;
}

Result<std::int64_t> File::Size() {
  auto attributes = Stat();
  if (!attributes) return ErrorOf(attributes);
  // A size beyond the signed range reads as negative, which shows as "no size".
  return static_cast<std::int64_t>(attributes->size.value_or(0));
}

void File::TakeInSize(bool wait) {
  if (!sizeRequest_ || (!wait && !client_.HasReply(*sizeRequest_))) return;
  auto reply = client_.Await(*sizeRequest_);
  sizeRequest_.reset();
  if (!reply) {
    attributes_ = ErrorOf(reply);
    return;
  }
  attributes_ = client_.TakeAttributes(std::move(*reply));
  if (*attributes_) reportedSize_ = (*attributes_)->size;
}

void File::SendRead(std::uint64_t offset, std::uint32_t length) {
  PacketBuilder builder(client_.stream_.Outgoing());
  std::uint32_t id = client_.BeginRequest(kRead, builder);
  builder.String(handle_);
  builder.U64(offset);
  builder.U32(length);
  builder.End();
  client_.pending_[id].file = this;
  inFlight_[offset] = Request{id, length};
  requestedBytes_ += length;
}

void File::TopUp() {
  if (closed_ || handleClosed_ || failure_ || client_.broken_) return;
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
    auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(client_.readLength_, room));
    SendRead(nextOffset_, length);
    nextOffset_ += length;
  }
}

bool File::TakeInFront(bool wait) {
  auto front = inFlight_.begin();
  std::uint64_t offset = front->first;
  Request request = front->second;
  if (!wait && !client_.HasReply(request.id)) return false;
  auto reply = client_.Await(request.id);
  inFlight_.erase(front);
  requestedBytes_ -= request.length;
  if (!reply) {
    KeepFailure(reply.error());
    return true;
  }
  if (reply->type == kStatus) {
    Client::ServerStatus status = client_.TakeStatus(std::move(*reply));
    if (status.code == kStatusEof) {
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
    KeepFailure(client_.Broken(Malformed("DATA", decoder)).error());
    return true;
  }
  if (count > request.length) {
    KeepFailure(client_
                    .Broken(Error("sftp: the server sent " + std::to_string(count) +
                                  " bytes in reply to a read of " + std::to_string(request.length)))
                    .error());
    return true;
  }
  if (count == 0) {
    KeepFailure(client_.Broken(Error("sftp: the server sent an empty DATA reply")).error());
    return true;
  }
  Chunk chunk{std::move(reply->body), 4};
  chunk.body.resize(4 + std::size_t{count});
  ready_.push_back(std::move(chunk));
  readyBytes_ += count;
  std::uint64_t end = offset + count;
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
    client_.Abandon(it->second.id);
    requestedBytes_ -= it->second.length;
    it = inFlight_.erase(it);
  }
}

void File::TakeInArrived() {
  TakeInSize(false);
  if (sizeRequest_) return;  // the size first: it tells where the data ends
  while (!inFlight_.empty() && !failure_ && TakeInFront(false)) {
  }
}

ReadResult File::Read(std::span<std::byte> buffer) {
  if (closed_) return ReadResult::Failure(0, Error("sftp: read from a closed file"));
  // The size was asked for before the first block; knowing it tells where the file ends.
  if (sizeRequest_) (void)Size();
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
        client_.Recycle(std::move(chunk.body));
        ready_.pop_front();
      }
      continue;
    }
    if (endOffset_ && deliverOffset_ >= *endOffset_) return ReadResult::EndOfFile(filled);
    if (failure_) return ReadResult::Failure(filled, *failure_);
    TopUp();
    if (inFlight_.empty() || inFlight_.begin()->first != deliverOffset_) {
      Error lost = client_.broken_ ? *client_.broken_ : Error("sftp: no read request in flight");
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
  if (!client_.broken_) client_.SendClose(handle_);
}

void File::Close() {
  if (closed_) return;
  closed_ = true;
  if (sizeRequest_) client_.Abandon(*sizeRequest_);
  sizeRequest_.reset();
  for (const auto& [offset, request] : inFlight_) client_.Abandon(request.id);
  inFlight_.clear();
  requestedBytes_ = 0;
  for (Chunk& chunk : ready_) client_.Recycle(std::move(chunk.body));
  ready_.clear();
  readyBytes_ = 0;
  CloseHandle();
}

}  // namespace platform::sftp
