#include "platform/sftp/engine.h"

#include <algorithm>
#include <string>

#include "platform/sftp/replies.h"
#include "platform/sftp/status.h"

namespace platform::sftp {
namespace {

constexpr std::uint32_t kProtocolVersion = 3;

// Requests made while replies come in (those of the files ahead of a walk) wait for each other
// while this many replies are still to come, up to this many bytes: one write then carries
// many of them, where each would otherwise cost a write, an SSH packet and a wakeup of its own
// on both sides.
constexpr std::size_t kRepliesKeepingBusy = 1024;
constexpr std::size_t kBatchedRequestBytes = 8 * 1024;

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

Engine::Engine(std::unique_ptr<Channel> channel, ClientOptions options)
    : stream_(std::move(channel)), options_(options) {}

Engine::~Engine() {
  if (!broken_ && !writeError_) (void)stream_.Flush();
}

Status Engine::Handshake() {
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
  // The request leaves with the first one that follows, and nothing waits for its answer but
  // what needs the limits (SettleLimits): a listing can be under way meanwhile.
  PacketBuilder request(stream_.Outgoing());
  std::uint32_t id = BeginRequest(kExtended, request);
  request.String(std::string_view("limits@openssh.com"));
  request.End();
  limitsPending_ = true;
  OnReply(id, [this](Reply&& reply) {
    limitsPending_ = false;
    TakeLimits(std::move(reply));
  });
  return {};
}

void Engine::TakeLimits(Reply&& reply) {
  if (reply.type == kExtendedReply) {
    // The packet and read lengths come first; the write length and the handles follow, and a
    // server that stops after the first two states no limit on them. 0 states no limit.
    Decoder limits(reply.body);
    std::uint64_t maxPacket = limits.U64();
    std::uint64_t maxRead = limits.U64();
    if (!limits.Ok()) {
      Broken(Malformed("limits@openssh.com", limits));
      return;
    }
    if (limits.Remaining() >= 16) {
      limits.U64();  // the write length: nothing is written
      if (std::uint64_t maxHandles = limits.U64(); maxHandles > 0) maxOpenHandles_ = maxHandles;
    }
    if (options_.readLength == 0) {
      std::uint64_t length = std::min<std::uint64_t>(maxRead, kPreferredReadLength);
      if (maxPacket > 1024) length = std::min<std::uint64_t>(length, maxPacket - 1024);
      if (length >= kMinServerReadLength) readLength_ = static_cast<std::uint32_t>(length);
    }
  }
  Recycle(std::move(reply.body));
}

Status Engine::SettleLimits() {
  while (limitsPending_) {
    if (Status taken = TakeInOne(); !taken) return taken;
  }
  if (broken_) return Fail(*broken_);
  return {};
}

std::uint32_t Engine::BeginRequest(std::uint8_t type, PacketBuilder& builder) {
  builder.Begin(type);
  std::uint32_t id = nextId_++;
  builder.U32(id);
  pending_[id] = Pending{type, false, std::nullopt, {}, nullptr};
  return id;
}

Status Engine::Broken(Error error) {
  if (!broken_) broken_ = error;
  return Fail(std::move(error));
}

Result<Engine::Reply> Engine::Await(std::uint32_t id) {
  if (broken_) return Fail(*broken_);
  // Its request leaves now if it has not left yet; others wait as TakeInOne lets them.
  if (id > sentThrough_) SendNow();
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

bool Engine::HasReply(std::uint32_t id) const {
  auto pending = pending_.find(id);
  return pending != pending_.end() && pending->second.reply.has_value();
}

Status Engine::TakeInOne() {
  if (broken_) return Fail(*broken_);
  // Requests that replies made possible leave before we wait for more, unless enough replies
  // are still to come and the requests are few.
  if (!stream_.HasPacket() &&
      (repliesToCome_ < kRepliesKeepingBusy || stream_.Outgoing().size() >= kBatchedRequestBytes)) {
    SendNow();
  }
  auto packet = stream_.Next();
  if (!packet) return Broken(packet.error());
  return Dispatch(*packet);
}

Status Engine::Dispatch(std::span<const std::byte> packet) {
  Decoder decoder(packet);
  std::uint8_t type = decoder.U8();
  std::uint32_t replyId = decoder.U32();
  if (!decoder.Ok()) return Broken(Error("sftp: the server sent a packet too short for a reply"));
  auto pending = pending_.find(replyId);
  if (pending == pending_.end()) {
    return Broken(Error("sftp: the server sent " + PacketTypeName(type) + " for request id " +
                        std::to_string(replyId) + ", which is not waiting for a reply"));
  }
  if (replyId <= sentThrough_ && repliesToCome_ > 0) --repliesToCome_;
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

void Engine::SendNow() {
  if (broken_ || writeError_) return;
  if (Status sent = stream_.Flush(); sent) {
    repliesToCome_ += nextId_ - 1 - sentThrough_;
    sentThrough_ = nextId_ - 1;
  } else {
    writeError_ = sent.error();
  }
}

void Engine::Abandon(std::uint32_t id) {
  auto pending = pending_.find(id);
  if (pending == pending_.end()) return;
  if (pending->second.reply) {
    Recycle(std::move(pending->second.reply->body));
    pending_.erase(pending);
  } else {
    pending->second.abandoned = true;
  }
}

void Engine::Recycle(std::vector<std::byte>&& body) {
  // A few spare buffers are enough: replies are taken in about as fast as they arrive.
  if (body.capacity() > 0 && spareBodies_.size() < 4) spareBodies_.push_back(std::move(body));
}

Engine::ServerStatus Engine::TakeStatus(Reply&& reply, About about) {
  auto status = DecodeStatus(reply.body);
  if (!status) {
    Recycle(std::move(reply.body));
    return {std::nullopt, Broken(status.error()).error()};
  }
  // The message points into the reply: the error is made before the buffer goes back.
  ServerStatus taken{status->code, StatusError(status->code, status->message)};
  if (!about.operation.empty()) taken.error = OnPath(about.operation, about.path, taken.error);
  Recycle(std::move(reply.body));
  return taken;
}

Result<std::vector<std::byte>> Engine::TakeHandle(Reply&& reply, About about) {
  if (reply.type == kStatus) return Fail(TakeStatus(std::move(reply), about).error);
  Result<std::vector<std::byte>> taken;
  if (auto handle = DecodeHandle(reply.body); !handle) {
    taken = ErrorOf(Broken(handle.error()));
  } else {
    taken = std::vector<std::byte>(handle->begin(), handle->end());
  }
  Recycle(std::move(reply.body));
  return taken;
}

void Engine::SendClose(std::span<const std::byte> handle) {
  if (broken_) return;
  PacketBuilder builder(stream_.Outgoing());
  std::uint32_t id = BeginRequest(kClose, builder);
  builder.String(handle);
  builder.End();
  pending_[id].abandoned = true;
}

Result<Engine::Reply> Engine::RequestPath(std::uint8_t type, std::string_view path) {
  if (broken_) return Fail(*broken_);
  PacketBuilder builder(stream_.Outgoing());
  std::uint32_t id = BeginRequest(type, builder);
  builder.String(path);
  builder.End();
  return Await(id);
}

Result<Attributes> Engine::TakeAttributes(Reply&& reply, About about) {
  if (reply.type == kStatus) return Fail(TakeStatus(std::move(reply), about).error);
  Decoder decoder(reply.body);
  Result<Attributes> attributes = DecodeAttributes(decoder);
  if (!decoder.Ok()) attributes = ErrorOf(Broken(Malformed("ATTRS", decoder)));
  Recycle(std::move(reply.body));
  return attributes;
}

}  // namespace platform::sftp
