#include "platform/sftp/tree_walk.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/quote.h"
#include "platform/sftp/replies.h"
#include "platform/sftp/status.h"

namespace platform::sftp {
namespace {

// READDIR requests kept in flight on one directory: the second one usually brings the end of a
// small directory in the same round trip as its names.
constexpr int kReaddirsInFlight = 2;
constexpr int kReaddirsInFlightLarge = 4;

constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kTypePipe = 0x1000;
constexpr std::uint32_t kTypeCharDevice = 0x2000;
constexpr std::uint32_t kTypeDirectory = 0x4000;
constexpr std::uint32_t kTypeBlockDevice = 0x6000;
constexpr std::uint32_t kTypeLink = 0xA000;
constexpr std::uint32_t kTypeSocket = 0xC000;

}  // namespace

enum class ItemKind : std::uint8_t { kIgnored, kDirectory, kFile, kLink, kSkipped };
// kDropped: a guessed listing that no listing confirmed.
enum class ListState { kQueued, kOpening, kReading, kDone, kFailed, kDropped };

namespace {

// Attributes as a listing holds them, for every entry of every directory held: a third smaller
// than Attributes.
class PackedAttributes {
 public:
  PackedAttributes() = default;
  explicit PackedAttributes(const Attributes& attributes)
      : size_(attributes.size.value_or(0)),
        permissions_(attributes.permissions.value_or(0)),
        atime_(attributes.atime.value_or(0)),
        mtime_(attributes.mtime.value_or(0)),
        present_(static_cast<std::uint8_t>(
            (attributes.size ? kSize : 0) | (attributes.permissions ? kPermissions : 0) |
            (attributes.atime ? kAtime : 0) | (attributes.mtime ? kMtime : 0))) {}

  Attributes Unpack() const {
    Attributes attributes;
    if (present_ & kSize) attributes.size = size_;
    if (present_ & kPermissions) attributes.permissions = permissions_;
    if (present_ & kAtime) attributes.atime = atime_;
    if (present_ & kMtime) attributes.mtime = mtime_;
    return attributes;
  }
  std::optional<std::uint64_t> Size() const {
    return present_ & kSize ? std::optional(size_) : std::nullopt;
  }

 private:
  static constexpr std::uint8_t kSize = 1, kPermissions = 2, kAtime = 4, kMtime = 8;
  std::uint64_t size_ = 0;
  std::uint32_t permissions_ = 0;
  std::uint32_t atime_ = 0;
  std::uint32_t mtime_ = 0;
  std::uint8_t present_ = 0;
};

// Sets `item`'s kind from the file-type bits: `directory` for a directory, kLink for a link, a
// skip for a pipe, socket or device; anything else stays as it is.
template <typename Item>
void Classify(std::uint32_t permissions, ItemKind directory, Item& item) {
  switch (permissions & kTypeMask) {
    case kTypeDirectory:
      item.kind = directory;
      break;
    case kTypeLink:
      item.kind = ItemKind::kLink;
      break;
    case kTypePipe:
      item.kind = ItemKind::kSkipped;
      item.skip = TreeWalk::Skip::kPipe;
      break;
    case kTypeSocket:
      item.kind = ItemKind::kSkipped;
      item.skip = TreeWalk::Skip::kSocket;
      break;
    case kTypeCharDevice:
    case kTypeBlockDevice:
      item.kind = ItemKind::kSkipped;
      item.skip = TreeWalk::Skip::kDevice;
      break;
    default:
      break;
  }
}

bool Ignored(std::string_view name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos;
}

}  // namespace

// A file opened ahead. Its answer handler holds it too, so it outlives the walk if need be.
struct TreeWalk::Slot {
  bool answered = false;
  bool orphan = false;  // nobody wants the file any more: a late handle is closed at once
  std::optional<Error> error;
  bool generalFailure = false;  // the server's answer was a plain "failure" status
  bool retried = false;
  bool inAhead = false;  // in the walk's list of files ahead
  std::string path;
  std::unique_ptr<File> file;
  std::optional<std::uint64_t> sizeHint;  // from the listing
  // What the listing said of the file, when it holds everything a copy takes from FSTAT (size,
  // permissions and modification time): the file is then not asked again.
  std::optional<Attributes> listed;
};

struct TreeWalk::Item {
  std::string name;
  PackedAttributes attributes;  // from the listing; a link's from the STAT of its target
  std::shared_ptr<Node> child;  // a directory's node
  std::shared_ptr<Slot> slot;   // a file's open, once sent
  ItemKind kind = ItemKind::kFile;
  Skip skip = Skip::kNone;
  bool statSent = false;
  bool asked = false;  // a file's copy question has been asked
  bool copy = true;    // and its answer
};

struct TreeWalk::Node {
  std::string remote;
  std::string local;
  ListState state = ListState::kQueued;
  std::optional<Error> error;
  std::vector<Item> items;
  std::size_t heldBytes = 0;
  bool urgent = false;  // the caller waits for this listing: it grows past the soft bound
  // Reading: the handle, the READDIR requests in flight by sequence, replies that came early.
  std::vector<std::byte> handle;
  std::deque<std::uint32_t> readdirIds;
  std::uint64_t nextSequence = 0;
  std::uint64_t takenSequence = 0;
  std::vector<std::pair<std::uint64_t, Engine::Reply>> early;
  bool sawNames = false;
  // False while no confirmed listing has named it: it was guessed, or listed under a guess.
  bool confirmed = true;
  // The subdirectories guessed under it, until its listing ends and confirms or drops them.
  std::unordered_map<std::string, std::shared_ptr<Node>> guessed;
};

WalkBounds ForServer(WalkBounds bounds, std::optional<std::uint64_t> maxOpenHandles) {
  if (bounds.maxFilesAhead > 0) return bounds;
  if (!maxOpenHandles) {
    bounds.maxFilesAhead = kDefaultFilesAhead;
    return bounds;
  }
  std::uint64_t handles = *maxOpenHandles;
  bounds.maxListingsInFlight = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      handles / 4, 1, std::max<std::size_t>(bounds.maxListingsInFlight, 1)));
  std::uint64_t kept = bounds.maxListingsInFlight + kSpareHandles;
  bounds.maxFilesAhead = static_cast<std::size_t>(
      handles > kept ? std::min<std::uint64_t>(handles - kept, kMostFilesAhead) : 1);
  std::uint64_t used = kept + bounds.maxFilesAhead;
  if (handles > used && bounds.maxListingsWithRoom > bounds.maxListingsInFlight) {
    bounds.maxListingsInFlight += static_cast<std::size_t>(std::min<std::uint64_t>(
        handles - used, bounds.maxListingsWithRoom - bounds.maxListingsInFlight));
  }
  return bounds;
}

TreeWalk::TreeWalk(Client& client, std::string remoteDir, std::string localDir, WalkBounds bounds,
                   CopyQuestion copy, DirectoryGuess guess)
    : engine_(client.GetEngine()),
      requestedBounds_(bounds),
      bounds_(bounds),
      copyQuestion_(std::move(copy)),
      guess_(std::move(guess)),
      alive_(std::make_shared<bool>(true)),
      handlesComing_(std::make_shared<int>(0)) {
  root_ = std::make_shared<Node>();
  root_->remote = std::move(remoteDir);
  root_->local = std::move(localDir);
  root_->urgent = true;
  engine_.SetHooks([this] { Schedule(); },
                   [this](File& file) {
                     if (file.IsAhead()) arrived_.push_back(&file);
                   });
  StartListing(root_);
  // A few guessed listings go with the root's, as the spare handles allow; the rest wait for the
  // server's handle limit.
  StartGuesses(kSpareHandles);
  engine_.SendNow();
}

TreeWalk::~TreeWalk() {
  *alive_ = false;
  engine_.SetHooks(nullptr, nullptr);
  // Handles still on their way are waited for, so that each goes back to the server.
  for (const std::weak_ptr<Node>& weak : listing_) {
    std::shared_ptr<Node> node = weak.lock();
    if (!node || node->state != ListState::kReading) continue;
    for (std::uint32_t id : node->readdirIds) engine_.Abandon(id);
    engine_.SendClose(node->handle);
  }
  for (const std::shared_ptr<Slot>& slot : ahead_) {
    slot->orphan = true;
    slot->file.reset();
  }
  if (current_) {
    current_->orphan = true;
    current_->file.reset();
  }
  while (*handlesComing_ > 0 && !engine_.WriteFailed() && engine_.TakeInOne()) {
  }
  engine_.SendNow();
}

void TreeWalk::StartListing(const std::shared_ptr<Node>& node) {
  node->state = ListState::kOpening;
  listing_.push_back(node);
  PacketBuilder builder = engine_.Outgoing();
  std::uint32_t id = engine_.BeginRequest(kOpendir, builder);
  builder.String(node->remote);
  builder.End();
  Engine* engine = &engine_;
  std::weak_ptr<bool> alive = alive_;
  ++*handlesComing_;
  engine_.OnReply(id, [this, engine, alive, node, coming = handlesComing_](Engine::Reply&& reply) {
    --*coming;
    auto handle = engine->TakeHandle(std::move(reply), {"open", node->remote});
    if (alive.expired() || !*alive.lock()) {
      if (handle) engine->SendClose(*handle);
      return;
    }
    if (node->state == ListState::kDropped) {
      if (handle) engine->SendClose(*handle);
      Unlist(*node);
      return;
    }
    if (!handle) {
      FinishListing(*node, handle.error());
      return;
    }
    node->handle = std::move(*handle);
    node->state = ListState::kReading;
    for (int i = 0; i < kReaddirsInFlight; ++i) SendReaddir(node);
  });
  if (guess_) Guess(node);
}

std::shared_ptr<TreeWalk::Node> TreeWalk::Child(const Node& node, const std::string& name,
                                                bool confirmed) {
  auto child = std::make_shared<Node>();
  child->remote = node.remote + "/" + name;
  child->local = node.local + "/" + name;
  child->confirmed = confirmed;
  return child;
}

void TreeWalk::Guess(const std::shared_ptr<Node>& node) {
  for (std::string& name : guess_(node->local)) {
    if (Ignored(name)) continue;
    std::shared_ptr<Node> child = Child(*node, name, false);
    guessQueue_.push_back(child);
    node->guessed.emplace(std::move(name), std::move(child));
  }
}

std::shared_ptr<TreeWalk::Node> TreeWalk::Confirm(Node& node, const std::string& name) {
  std::shared_ptr<Node> child;
  if (auto found = node.guessed.find(name); found != node.guessed.end()) {
    child = std::move(found->second);
    node.guessed.erase(found);
    // Its error may not be the one a listing started now would meet: it is listed again.
    if (child->state == ListState::kFailed) {
      Drop(*child);
      child.reset();
    }
  }
  if (!child) {
    child = Child(node, name, node.confirmed);
    (child->confirmed ? listQueue_ : guessQueue_).push_back(child);
  } else if (node.confirmed) {
    Promote(child);
  }
  return child;
}

void TreeWalk::Promote(const std::shared_ptr<Node>& node) {
  if (node->confirmed) return;
  node->confirmed = true;
  if (node->state == ListState::kQueued) listQueue_.push_back(node);
  for (Item& item : node->items) {
    if (item.child) Promote(item.child);
  }
}

void TreeWalk::StopReading(Node& node) {
  for (std::uint32_t id : node.readdirIds) engine_.Abandon(id);
  node.readdirIds.clear();
  for (auto& early : node.early) engine_.Recycle(std::move(early.second.body));
  node.early.clear();
  engine_.SendClose(node.handle);
}

void TreeWalk::Drop(Node& node) {
  ListState was = node.state;
  node.state = ListState::kDropped;
  if (was == ListState::kReading) {
    StopReading(node);
    Unlist(node);
  }
  // One still opening keeps its slot until its handle comes back to be closed.
  listingBytes_ -= node.heldBytes;
  node.heldBytes = 0;
  for (Item& item : node.items) {
    if (item.child) Drop(*item.child);
  }
  node.items.clear();
  for (auto& [name, guessed] : node.guessed) Drop(*guessed);
  node.guessed.clear();
}

void TreeWalk::Unlist(Node& node) {
  std::erase_if(listing_, [&](const std::weak_ptr<Node>& weak) {
    std::shared_ptr<Node> held = weak.lock();
    return !held || held.get() == &node;
  });
}

void TreeWalk::SendReaddir(const std::shared_ptr<Node>& node) {
  PacketBuilder builder = engine_.Outgoing();
  std::uint32_t id = engine_.BeginRequest(kReaddir, builder);
  builder.String(node->handle);
  builder.End();
  node->readdirIds.push_back(id);
  std::uint64_t sequence = node->nextSequence++;
  std::weak_ptr<bool> alive = alive_;
  engine_.OnReply(id, [this, alive, node, sequence](Engine::Reply&& reply) {
    if (alive.expired() || !*alive.lock()) return;
    if (node->state != ListState::kReading) {
      engine_.Recycle(std::move(reply.body));
      return;
    }
    // Replies are taken in the order of their requests, whatever order they come in.
    node->early.emplace_back(sequence, std::move(reply));
    for (;;) {
      auto next = std::find_if(node->early.begin(), node->early.end(), [&](const auto& early) {
        return early.first == node->takenSequence;
      });
      if (next == node->early.end()) break;
      Engine::Reply taken = std::move(next->second);
      node->early.erase(next);
      node->readdirIds.pop_front();
      ++node->takenSequence;
      OnNames(node, std::move(taken));
      if (node->state != ListState::kReading) break;
    }
  });
}

void TreeWalk::OnNames(const std::shared_ptr<Node>& node, Engine::Reply&& reply) {
  if (reply.type == kStatus) {
    Engine::ServerStatus status = engine_.TakeStatus(std::move(reply), {"list", node->remote});
    if (status.code == kStatusEof) {
      FinishListing(*node, std::nullopt);
    } else {
      FinishListing(*node, std::move(status.error));
    }
    return;
  }
  std::optional<Error> tooLarge;
  Status decoded =
      DecodeNames(reply.body, [&](std::string_view name, const Attributes& attributes) -> Status {
        Item item;
        item.name = std::string(name);
        if (Ignored(name)) {
          item.kind = ItemKind::kIgnored;
        } else if (attributes.permissions) {
          Classify(*attributes.permissions, ItemKind::kDirectory, item);
        }
        item.attributes = PackedAttributes(attributes);
        // An entry's share of its vector counts twice: a vector may hold twice what it uses.
        std::size_t bytes = 2 * sizeof(Item) + (item.name.size() > 15 ? item.name.capacity() : 0);
        node->heldBytes += bytes;
        listingBytes_ += bytes;
        if (listingBytes_ > bounds_.maxListingBytes) {
          tooLarge =
              Error("sftp: the listing of " + Quote(node->remote) + " does not fit in the " +
                    std::to_string(bounds_.maxListingBytes >> 20) + " MiB that the walk may hold");
          return Fail("too large");
        }
        node->items.push_back(std::move(item));
        return {};
      });
  engine_.Recycle(std::move(reply.body));
  if (tooLarge) {
    FinishListing(*node, *tooLarge);
    return;
  }
  if (!decoded) {
    FinishListing(*node, engine_.Broken(decoded.error()).error());
    return;
  }
  node->sawNames = true;
  if (ListingMayGrow(*node)) {
    while (node->readdirIds.size() < static_cast<std::size_t>(kReaddirsInFlightLarge)) {
      SendReaddir(node);
    }
  } else {
    listingsPaused_ = true;
  }
}

bool TreeWalk::ListingMayGrow(const Node& node) const {
  return node.urgent || listingBytes_ < bounds_.maxListingBytes / 2;
}

void TreeWalk::FinishListing(Node& node, std::optional<Error> error) {
  if (node.state == ListState::kReading) StopReading(node);
  Unlist(node);
  if (error) {
    node.state = ListState::kFailed;
    node.error = std::move(error);
  } else {
    node.state = ListState::kDone;
    for (Item& item : node.items) {
      if (item.kind == ItemKind::kDirectory) item.child = Confirm(node, item.name);
    }
  }
  for (auto& [name, guessed] : node.guessed) Drop(*guessed);
  node.guessed.clear();
}

void TreeWalk::RequestStat(Node& node, Item& item) {
  item.statSent = true;
  PacketBuilder builder = engine_.Outgoing();
  std::uint32_t id = engine_.BeginRequest(kStat, builder);
  builder.String(node.remote + "/" + item.name);
  builder.End();
  // The item lives as long as its node's listing, which outlives every request about it.
  std::weak_ptr<bool> alive = alive_;
  engine_.OnReply(id, [this, alive, &item](Engine::Reply&& reply) {
    if (alive.expired() || !*alive.lock()) return;
    // A link whose target cannot be read is opened as a file, whose open then tells why; its own
    // attributes say nothing of a file.
    item.kind = ItemKind::kFile;
    item.attributes = PackedAttributes();
    if (reply.type == kAttrs) {
      Decoder decoder(reply.body);
      Attributes attributes = DecodeAttributes(decoder);
      if (!decoder.Ok()) {
        engine_.Broken(Malformed("ATTRS", decoder));
      } else {
        // Its target decides; a link to a directory is not followed.
        if (attributes.permissions) Classify(*attributes.permissions, ItemKind::kSkipped, item);
        if (item.kind == ItemKind::kSkipped && item.skip == Skip::kNone) {
          item.skip = Skip::kDirectoryLink;
        }
        if (item.kind == ItemKind::kLink) item.kind = ItemKind::kFile;  // STAT follows links
        item.attributes = PackedAttributes(attributes);
      }
    }
    engine_.Recycle(std::move(reply.body));
  });
}

void TreeWalk::RequestOpen(Node& node, Item& item) {
  auto slot = std::make_shared<Slot>();
  slot->path = node.remote + "/" + item.name;
  slot->sizeHint = item.attributes.Size();
  if (Attributes listed = item.attributes.Unpack();
      listed.size && listed.permissions && listed.mtime) {
    slot->listed = listed;
  }
  item.slot = slot;
  slot->inAhead = true;
  ahead_.push_back(slot);
  SendOpen(slot);
}

void TreeWalk::SendOpen(const std::shared_ptr<Slot>& slot) {
  PacketBuilder builder = engine_.Outgoing();
  std::uint32_t id = engine_.BeginRequest(kOpen, builder);
  builder.String(slot->path);
  builder.U32(kOpenRead);
  builder.U32(0);  // no attributes
  builder.End();
  Engine* engine = &engine_;
  ++*handlesComing_;
  ++openAhead_;  // the slot is ahead until the reader takes it
  std::weak_ptr<bool> alive = alive_;
  engine_.OnReply(id, [this, alive, engine, slot, coming = handlesComing_](Engine::Reply&& reply) {
    --*coming;
    bool walking = !alive.expired() && *alive.lock() && slot->inAhead;
    Result<std::vector<std::byte>> handle;
    if (reply.type == kStatus) {
      Engine::ServerStatus status = engine->TakeStatus(std::move(reply), {"open", slot->path});
      // A plain "failure" may come from a server out of file descriptors: TakeFile tries again.
      slot->generalFailure = status.code == kStatusFailure;
      handle = Fail(std::move(status.error));
    } else {
      handle = engine->TakeHandle(std::move(reply));
    }
    slot->answered = true;
    if (!handle) {
      slot->error = handle.error();
      if (walking) --openAhead_;
      return;
    }
    if (slot->orphan) {
      engine->SendClose(*handle);
      return;
    }
    // The attributes request, if the listing did not say enough, goes out at once; the reads
    // follow as the bounds allow.
    slot->file = std::make_unique<File>(*engine, slot->path, std::move(*handle), slot->listed);
    if (walking) {
      slot->file->SetAhead(true);
      hungry_.push_back(slot);
    }
  });
}

void TreeWalk::Schedule() {
  if (engine_.IsBroken()) {
    arrived_.clear();
    return;
  }
  if (!boundsSettled_) {
    // Nothing goes out beyond the root's listing before the server's handle limit is known.
    if (engine_.LimitsPending()) return;
    bounds_ = ForServer(requestedBounds_, engine_.MaxOpenHandles());
    boundsSettled_ = true;
  }
  ScheduleListings();
  ScheduleReads();
  AdvanceIssueCursor();
}

void TreeWalk::ScheduleListings() {
  // Paused listings go on once memory allows; the listings in flight are looked through only
  // while some may be paused.
  if (listingsPaused_) {
    listingsPaused_ = false;
    for (const std::weak_ptr<Node>& weak : listing_) {
      std::shared_ptr<Node> node = weak.lock();
      if (!node || node->state != ListState::kReading || !node->sawNames ||
          !node->readdirIds.empty()) {
        continue;
      }
      if (ListingMayGrow(*node)) {
        SendReaddir(node);
      } else {
        listingsPaused_ = true;
      }
    }
  }
  while (!listQueue_.empty() && listing_.size() < bounds_.maxListingsInFlight &&
         listingBytes_ < bounds_.maxListingBytes / 2) {
    std::shared_ptr<Node> node = listQueue_.front().lock();
    listQueue_.pop_front();
    if (node && node->state == ListState::kQueued) StartListing(node);
  }
  StartGuesses(bounds_.maxListingsInFlight);
}

void TreeWalk::StartGuesses(std::size_t mostInFlight) {
  // Guesses leave half of the listings' memory to the confirmed ones.
  while (!guessQueue_.empty() && listing_.size() < mostInFlight &&
         listingBytes_ < bounds_.maxListingBytes / 4) {
    std::shared_ptr<Node> node = guessQueue_.front().lock();
    guessQueue_.pop_front();
    if (node && node->state == ListState::kQueued && !node->confirmed) StartListing(node);
  }
}

void TreeWalk::TakeInArrived(File& file) {
  bool wasOpen = file.HoldsHandle();
  std::size_t before = file.BytesAhead();
  std::size_t readsBefore = file.ReadsAhead();
  file.TakeInArrived();
  bytesAhead_ = bytesAhead_ - before + file.BytesAhead();
  readsAhead_ = readsAhead_ - readsBefore + file.ReadsAhead();
  if (wasOpen && !file.HoldsHandle()) --openAhead_;
}

void TreeWalk::ScheduleReads() {
  // Only the files whose replies came since the last packet have anything to take in.
  std::vector<File*> arrived = std::move(arrived_);
  arrived_.clear();
  for (File* file : arrived) {
    if (file->IsAhead()) TakeInArrived(*file);
  }
  while (!hungry_.empty() && bytesAhead_ < bounds_.maxBytesAhead &&
         readsAhead_ < bounds_.maxReadsAhead) {
    std::shared_ptr<Slot> slot = hungry_.front();
    // Each asks for its whole size the listing gave and one byte more: a short reply that ends
    // at the size the open file reports is then the end, with no request of its own.
    bool done = slot->file == nullptr ||
                slot->file->ReadAhead(slot->sizeHint, bounds_.maxBytesPerFileAhead, bytesAhead_,
                                      bounds_.maxBytesAhead, readsAhead_, bounds_.maxReadsAhead);
    if (!done) break;  // the bound is reached: it goes on once the reader frees some
    hungry_.pop_front();
  }
}

void TreeWalk::RemoveAhead(const std::shared_ptr<Slot>& slot) {
  auto found = std::find(ahead_.begin(), ahead_.end(), slot);
  if (found == ahead_.end()) return;
  ahead_.erase(found);
  slot->inAhead = false;
  if (File* file = slot->file.get()) {
    file->SetAhead(false);
    bytesAhead_ -= file->BytesAhead();
    readsAhead_ -= file->ReadsAhead();
    if (file->HoldsHandle()) --openAhead_;
  } else if (!slot->answered) {
    --openAhead_;
  }
}

void TreeWalk::AdvanceIssueCursor() {
  if (!rootReturned_) return;
  if (issue_.position < consume_.position) issue_ = consume_;
  while (!issue_.stack.empty()) {
    auto [node, index] = issue_.stack.back();
    if (index == node->items.size()) {
      issue_.stack.pop_back();
      continue;
    }
    Item& item = node->items[index];
    if (item.kind == ItemKind::kLink) {
      if (!item.statSent) RequestStat(*node, item);
      return;
    }
    if (item.kind == ItemKind::kDirectory) {
      if (item.child->state != ListState::kDone) return;
      ++issue_.stack.back().second;
      ++issue_.position;
      issue_.stack.emplace_back(item.child.get(), 0);
      continue;
    }
    if (item.kind == ItemKind::kFile && !item.slot && Copies(*node, item)) {
      if (openAhead_ >= bounds_.maxFilesAhead || bytesAhead_ >= bounds_.maxBytesAhead ||
          readsAhead_ >= bounds_.maxReadsAhead) {
        return;
      }
      RequestOpen(*node, item);
    }
    ++issue_.stack.back().second;
    ++issue_.position;
  }
}

template <typename Done>
Status TreeWalk::WaitUntil(Done done) {
  if (done()) return {};
  engine_.SendNow();  // the caller waits: what it needs leaves now
  while (!done()) {
    if (Status taken = engine_.TakeInOne(); !taken) return taken;
  }
  return {};
}

void TreeWalk::DropCurrent() {
  currentKept_.reset();
  if (!current_) return;
  RemoveAhead(current_);
  current_->orphan = true;
  current_->file.reset();
  current_.reset();
}

void TreeWalk::Release(Node& parent, std::size_t index) {
  Item& item = parent.items[index];
  if (!item.child) return;
  listingBytes_ -= item.child->heldBytes;
  item.child.reset();
}

Result<std::optional<TreeWalk::Entry>> TreeWalk::Next() {
  DropCurrent();
  if (!rootReturned_) {
    if (Status waited = WaitUntil([&] { return root_->state >= ListState::kDone; }); !waited) {
      return ErrorOf(waited);
    }
    if (root_->state == ListState::kFailed) return Fail(*root_->error);
    if (Status settled = engine_.SettleLimits(); !settled) return ErrorOf(settled);
    rootReturned_ = true;
    consume_.stack.emplace_back(root_.get(), 0);
    issue_ = consume_;
    Schedule();
    return Entry{Kind::kDirectory, Skip::kNone, root_->remote, root_->local, {}};
  }
  for (;;) {
    if (consume_.stack.empty()) return std::optional<Entry>();
    auto [node, index] = consume_.stack.back();
    if (index == node->items.size()) {
      consume_.stack.pop_back();
      if (consume_.stack.empty()) {
        listingBytes_ -= root_->heldBytes;
        root_->heldBytes = 0;
        root_->items.clear();
      } else {
        auto [parent, parentIndex] = consume_.stack.back();
        if (issue_.position <= consume_.position) issue_ = consume_;
        Release(*parent, parentIndex - 1);
      }
      continue;
    }
    Item& item = node->items[index];
    if (item.kind == ItemKind::kLink) {
      if (!item.statSent) RequestStat(*node, item);
      if (Status waited = WaitUntil([&] { return item.kind != ItemKind::kLink; }); !waited) {
        return ErrorOf(waited);
      }
      continue;
    }
    Entry entry = MakeEntry(*node, item);
    switch (item.kind) {
      case ItemKind::kIgnored:
        break;
      case ItemKind::kSkipped:
        entry.kind = Kind::kSkipped;
        break;
      case ItemKind::kDirectory: {
        std::shared_ptr<Node> child = item.child;
        child->urgent = true;
        if (child->state == ListState::kQueued) StartListing(child);
        ScheduleListings();  // a listing paused for memory goes on now
        if (Status waited = WaitUntil([&] { return child->state >= ListState::kDone; }); !waited) {
          return ErrorOf(waited);
        }
        if (child->state == ListState::kFailed) return Fail(*child->error);
        entry.kind = Kind::kDirectory;
        break;
      }
      case ItemKind::kFile:
        if (!Copies(*node, item)) {
          entry.copy = false;
          currentKept_ = entry.remotePath;
          break;
        }
        if (!item.slot) RequestOpen(*node, item);
        current_ = item.slot;
        break;
      case ItemKind::kLink:
        break;
    }
    ++consume_.stack.back().second;
    ++consume_.position;
    if (item.kind == ItemKind::kDirectory) consume_.stack.emplace_back(item.child.get(), 0);
    if (issue_.position < consume_.position) issue_ = consume_;
    if (item.kind == ItemKind::kIgnored) continue;
    Schedule();
    return entry;
  }
}

TreeWalk::Entry TreeWalk::MakeEntry(const Node& node, const Item& item) const {
  return Entry{Kind::kFile, item.skip, node.remote + "/" + item.name, node.local + "/" + item.name,
               item.attributes.Unpack()};
}

bool TreeWalk::Copies(const Node& node, Item& item) {
  if (!item.asked) {
    item.asked = true;
    item.copy = !copyQuestion_ || copyQuestion_(MakeEntry(node, item));
  }
  return item.copy;
}

Result<std::unique_ptr<File>> TreeWalk::TakeFile() {
  std::shared_ptr<Slot> slot = current_;
  if (!slot && currentKept_) {
    return Fail("sftp: " + Quote(*currentKept_) + " is not to be copied: it has no open file");
  }
  if (!slot) return Fail("sftp: no file entry to take");
  // While it is still ahead, its first reads leave with its size request.
  if (Status waited = WaitUntil([&] { return slot->answered; }); !waited) {
    return ErrorOf(waited);
  }
  if (slot->error && slot->generalFailure && !slot->retried) {
    // A server may run out of file descriptors with this many files open ahead, and says only
    // "failure": fewer go ahead from now on, and this file is opened once more on its own turn.
    bounds_.maxFilesAhead = std::max<std::size_t>(1, bounds_.maxFilesAhead / 4);
    slot->retried = true;
    slot->answered = false;
    slot->generalFailure = false;
    slot->error.reset();
    SendOpen(slot);
    if (Status waited = WaitUntil([&] { return slot->answered; }); !waited) {
      return ErrorOf(waited);
    }
  }
  RemoveAhead(slot);
  current_.reset();
  if (slot->error) return Fail(*slot->error);
  std::unique_ptr<File> file = std::move(slot->file);
  Schedule();
  return file;
}

}  // namespace platform::sftp
