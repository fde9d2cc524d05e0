// A depth-first walk of a remote directory tree that keeps the link busy. While the caller works
// on one entry, the listings of the directories ahead and the opens, size requests and reads of
// the files ahead are already on their way, so a tree of many small files costs round trips by
// its depth rather than by its file count. Entries still come out one at a time in the order of a
// plain recursive walk (each directory's entries in listing order, a subdirectory's whole tree
// before the next entry of its parent), each with its own result: the caller sees what a
// sequential walk would see, and data read ahead for entries it never reaches is dropped.
// The walk borrows its Client, which must outlive it; both are used from one thread. Bounds: the
// remote files open ahead (as many as the server's handle limit allows), the bytes asked for
// ahead, and the listings held; a walk whose listings alone would pass their bound fails with a
// clear error. A file that the caller's copy question keeps costs no request at all, and a tree
// whose directories the caller can guess (from an earlier copy) is listed in a few round trips
// whatever its depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/sftp/client.h"

namespace platform::sftp {

struct WalkBounds {
  // Remote files opened ahead of the one being read; 0 sizes it for the server (ForServer).
  std::size_t maxFilesAhead = 0;
  std::size_t maxBytesAhead = 16 << 20;  // asked for on behalf of the files ahead
  std::size_t maxBytesPerFileAhead = 2 << 20;
  // READ requests in flight for them, whatever their length: as many as there may be files
  // ahead, so that each file ahead of a tree of small ones has its read on the way.
  std::size_t maxReadsAhead = 4096;
  std::size_t maxListingsInFlight = 128;
  // Where the server's handle limit leaves room once the files ahead are at their most, more
  // listings go at once, up to this: a tree of many small directories is listed about as fast
  // as its files are read.
  std::size_t maxListingsWithRoom = 512;
  std::size_t maxListingBytes = 24 << 20;  // listings held at once
};

constexpr std::size_t kDefaultFilesAhead = 512;
constexpr std::size_t kMostFilesAhead = 4096;
// Handles kept back besides the files ahead and the listings: the file that the caller reads
// and what else it may open.
constexpr std::size_t kSpareHandles = 16;

// `bounds` for a server that allows `maxOpenHandles` handles at once, when its maxFilesAhead is
// 0: on a server that states no limit, kDefaultFilesAhead; on one that does, the listings in
// flight take at most a quarter of the handles and the files ahead what is left less
// kSpareHandles, from 1 to kMostFilesAhead; handles left over after that go to more listings,
// up to maxListingsWithRoom.
WalkBounds ForServer(WalkBounds bounds, std::optional<std::uint64_t> maxOpenHandles);

class TreeWalk {
 public:
  enum class Kind : std::uint8_t { kDirectory, kFile, kSkipped };
  // Why an entry is left out: nothing is opened or created for it.
  enum class Skip : std::uint8_t { kNone, kDirectoryLink, kPipe, kSocket, kDevice };
  struct Entry {
    Kind kind = Kind::kFile;
    Skip skip = Skip::kNone;
    std::string remotePath;  // the parent's path + "/" + the name, as sent to the server
    std::string localPath;   // the same under the local directory
    // What the listing says of it, or for a link the STAT of its target; empty for the walk's
    // own root, which is not listed.
    Attributes attributes;
    // For a file: whether the copy question said to copy it. When not, nothing was sent for it
    // and TakeFile is not to be called.
    bool copy = true;
  };
  // Asked once for each regular file (a link to one included), with its attributes, before any
  // request about it leaves: false means the walk neither opens nor reads it. It is asked ahead,
  // as the walk reaches the file, which may be well before Next returns it, from inside the
  // walk's waits (in Next, TakeFile, or a read of a file taken from it): it must not call the
  // walk or the client. The entry's `copy` is still true while it is asked. Empty: every file
  // is copied.
  using CopyQuestion = std::function<bool(const Entry&)>;
  // Asked with the local path of each directory that the walk starts to list: the names of the
  // subdirectories that its listing will likely hold (an earlier copy's). Their listings start at
  // once, in the same round trip, and so on down, instead of a level at a time once each listing
  // has named them: a tree seen before is listed in a few round trips whatever its depth. A guess
  // stands only once the listing confirms a directory of that name; an unconfirmed one is closed
  // and dropped, and one whose listing had failed by then is listed again, so the entries, their
  // order and their errors stay those of a walk without guesses. Guesses take only the listing
  // slots and the memory that confirmed listings leave. Asked like the copy question, under the
  // same rules. Empty: no guesses.
  using DirectoryGuess = std::function<std::vector<std::string>(const std::string& localPath)>;

  // Lists `remoteDir` at once, while the server's limits may still be on their way; the entries'
  // local paths are built under `localDir`.
  TreeWalk(Client& client, std::string remoteDir, std::string localDir, WalkBounds bounds = {},
           CopyQuestion copy = {}, DirectoryGuess guess = {});
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;
  // Closes what is still open ahead; answers still on their way are dropped.
  ~TreeWalk();

  // The next entry, waiting for the server as far as needed: first `remoteDir` itself, then its
  // tree. A directory comes once its listing is complete; its listing's error comes in its place.
  // Entries named empty, ".", ".." or with a "/" never come. Empty at the end of the walk.
  Result<std::optional<Entry>> Next();

  // The open remote file of the file entry that Next returned last, or the error of its open.
  // The caller owns it from then on. An error for an entry not to be copied.
  Result<std::unique_ptr<File>> TakeFile();

 private:
  struct Node;
  struct Item;
  struct Slot;
  struct Cursor {
    std::vector<std::pair<Node*, std::size_t>> stack;  // a directory and its next item
    std::uint64_t position = 0;                        // items passed
  };

  void StartListing(const std::shared_ptr<Node>& node);
  // A node for `node`'s subdirectory `name`, its listing not started.
  static std::shared_ptr<Node> Child(const Node& node, const std::string& name, bool confirmed);
  // Queues the listings of the subdirectories guessed under `node`.
  void Guess(const std::shared_ptr<Node>& node);
  // The node of `node`'s subdirectory `name`, which its listing has just confirmed: the guessed
  // one, unless its listing failed, else a new one.
  std::shared_ptr<Node> Confirm(Node& node, const std::string& name);
  // A guessed listing is not wanted: its requests are dropped, its handle closed, and the same
  // for everything listed or guessed under it.
  void Drop(Node& node);
  // `node`, confirmed at last, and what was listed under it go to the confirmed listings.
  void Promote(const std::shared_ptr<Node>& node);
  // Starts guessed listings while fewer than `mostInFlight` listings are in flight.
  void StartGuesses(std::size_t mostInFlight);
  // `node`'s listing no longer takes a slot.
  void Unlist(Node& node);
  // Ends a listing that is reading: its READDIRs are abandoned, the replies that came early are
  // given back and its handle is closed.
  void StopReading(Node& node);
  void SendReaddir(const std::shared_ptr<Node>& node);
  void OnNames(const std::shared_ptr<Node>& node, Engine::Reply&& reply);
  void FinishListing(Node& node, std::optional<Error> error);
  void RequestStat(Node& node, Item& item);
  void RequestOpen(Node& node, Item& item);
  void SendOpen(const std::shared_ptr<Slot>& slot);
  // Sends whatever the bounds allow now; runs after every packet the client reads.
  void Schedule();
  void ScheduleListings();
  // Takes in what has come for the files ahead and asks for more of their data.
  void ScheduleReads();
  void TakeInArrived(File& file);
  void AdvanceIssueCursor();
  void RemoveAhead(const std::shared_ptr<Slot>& slot);
  bool ListingMayGrow(const Node& node) const;
  // Waits for packets until `done` holds.
  template <typename Done>
  Status WaitUntil(Done done);
  // The slot of the entry returned last, if it was not taken: its file is closed.
  void DropCurrent();
  void Release(Node& parent, std::size_t index);
  Entry MakeEntry(const Node& node, const Item& item) const;
  // Whether the file `item` of `node` is to be copied; asks the question the first time.
  bool Copies(const Node& node, Item& item);

  Engine& engine_;
  WalkBounds requestedBounds_;
  // Sized for the server once its limits are known (they may come after the root's listing
  // has started); until then only the root is listed.
  WalkBounds bounds_;
  bool boundsSettled_ = false;
  CopyQuestion copyQuestion_;
  DirectoryGuess guess_;
  std::shared_ptr<Node> root_;
  bool rootReturned_ = false;
  Cursor consume_;                            // the caller's place
  Cursor issue_;                              // how far opens have been sent; never behind consume_
  std::deque<std::shared_ptr<Slot>> ahead_;   // files opened ahead, in walk order
  std::vector<File*> arrived_;                // files ahead with replies not taken in yet
  std::deque<std::shared_ptr<Slot>> hungry_;  // files ahead that may want more reads
  std::size_t openAhead_ = 0;                 // remote files open, or being opened, ahead
  std::size_t bytesAhead_ = 0;                // asked for or held on their behalf
  std::size_t readsAhead_ = 0;                // READ requests in flight on their behalf
  std::shared_ptr<Slot> current_;             // the file entry returned last
  std::optional<std::string> currentKept_;    // or its path, when it is not to be copied
  std::deque<std::weak_ptr<Node>> listQueue_;
  std::deque<std::weak_ptr<Node>> guessQueue_;  // guessed listings not started; after listQueue_
  std::vector<std::weak_ptr<Node>> listing_;    // listings started and not finished
  std::size_t listingBytes_ = 0;
  bool listingsPaused_ = false;  // a listing may wait for memory before it reads on
  std::shared_ptr<bool> alive_;
  std::shared_ptr<int> handlesComing_;  // OPEN and OPENDIR requests not answered yet
};

}  // namespace platform::sftp
