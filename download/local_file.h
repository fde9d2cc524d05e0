// The local side of one file's download: the content goes to a hidden temporary file beside the
// target (".NAME.XXXXXX.part") that replaces the target only when Commit succeeds, so a failed or
// interrupted download leaves an earlier copy untouched and nothing partial under a final name.
// The owner removes the temporary file on failure, in its destructor, and on SIGINT, SIGHUP or
// SIGTERM (handlers installed with the first file). CommitTogether renames several files after
// one shared flush; BackgroundCommit does so on a thread of its own. Errors name the target:
// "open PATH: ...", "write PATH: ...".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace simply_ssh {

// Frees, on threads of their own, the earlier copies that commits replaced: their blocks are
// given back to the file system as the last reference to them closes, which takes time of its
// own (on a file system mounted with `discard`, a discard per file, about 0.15 ms), so that the
// renames, and the walk that waits for them, go on meanwhile. The threads start with the first
// copy to free; the destructor frees what is left and waits for them.
class EarlierCopies {
 public:
  EarlierCopies() = default;
  EarlierCopies(const EarlierCopies&) = delete;
  EarlierCopies& operator=(const EarlierCopies&) = delete;
  ~EarlierCopies();

  // Takes `fd`, the last reference to a replaced copy, and closes it on one of the threads; or
  // here, at once, when many wait already.
  void Free(int fd);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> waiting_;
  bool ending_ = false;
  bool threadsRefused_ = false;  // the system would start none: copies are freed in Free
  std::vector<std::thread> threads_;
};

class LocalFile {
 public:
  // Prepares a download to `path` (the final target). Fails up front, creating nothing, where
  // opening the target for writing would fail: "open PATH: is a directory", "... permission
  // denied". A target that is not a regular file, a directory or a symbolic link (a device, a
  // FIFO) is written in place, as there is no earlier copy to keep; a symbolic link is replaced.
  // With `mode`, the copy is created with the mode that SetMode would give it, at no cost of
  // its own.
  static platform::Result<LocalFile> Create(const std::string& path,
                                            std::optional<std::uint32_t> mode = std::nullopt);

  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();  // abandons the file unless it was committed

  platform::Status Write(std::span<const std::byte> data);

  // Makes `path`, which must be in the same directory, the target that Commit replaces, with the
  // checks and the mode that Create gives a target. Fails, changing nothing, for a path in another
  // directory (EXDEV) and for a target that Create would write in place (a device, a FIFO), as well
  // as where Create fails: "open PATH: ...".
  platform::Status Retarget(const std::string& path);

  // The copy takes the permission bits of `mode` (its 0777 part: never setuid, setgid or sticky)
  // less the umask, in place of the earlier copy's mode or the default one. Nothing for a target
  // written in place. Failure: "write PATH: ...".
  platform::Status SetMode(std::uint32_t mode);

  // Sets the modification time, and the access time when given (else it is left as it is), in
  // seconds since 1970; to be called after the last Write. Nothing for a target written in place.
  // Failure: "write PATH: ...".
  platform::Status SetTimes(std::optional<std::int64_t> accessTime, std::int64_t modificationTime);

  // Whether Commit flushes the file to disk first: it replaces an earlier entry.
  bool NeedsFlush() const { return replaces_ && !tempName_.empty(); }
  // The descriptor through which a flush elsewhere (BackgroundFlush) puts the file on disk; -1
  // when it needs none. It stays open until the file is committed or abandoned.
  int FlushDescriptor() const { return NeedsFlush() ? fd_ : -1; }

  // Flushes (when an earlier copy is replaced), closes and renames the temporary file over the
  // target. Any failure is "write PATH: ..." and removes the temporary file.
  platform::Status Commit();

  // Commit for a file that a flush elsewhere put on disk (`flushError` 0), or whose flush failed
  // with that error number ("write PATH: ..."). With `earlier`, the copy it replaces is freed
  // there.
  platform::Status CommitFlushed(int flushError, EarlierCopies* earlier = nullptr);

  // How many files CommitTogether should take at once: a bound on their descriptors (two each,
  // within half of the process's limit, whose soft value it raises towards the hard one), and 1
  // where the system has no flush to share.
  static std::size_t MostCommittedTogether();

  // Commits `files` in order, after one flush to disk shared by those that replace an earlier
  // copy (one per file system; one flush each where the system has no such call): none of them
  // is renamed before all of them are on disk. `committed(i)` runs after the i-th rename. The
  // first failure is returned and abandons that file and those after it; the ones before it stay
  // committed. With `earlier`, the copies they replace are freed there.
  static platform::Status CommitTogether(std::span<LocalFile* const> files,
                                         const std::function<void(std::size_t)>& committed,
                                         EarlierCopies* earlier = nullptr);

  // Closes and removes the temporary file; harmless when done already or after Commit.
  void Abandon();

 private:
  LocalFile() = default;
  // Commit without the flush: closes and renames; hands the copy it replaces to `earlier` when
  // given.
  platform::Status Rename(EarlierCopies* earlier = nullptr);
  platform::Status WriteFailure(int errorNumber);

  std::string path_;      // the target, as given
  std::string tempName_;  // the temporary file's name inside the target's directory; "" in place
  std::string baseName_;  // the target's last element
  int directoryFd_ = -1;  // the target's directory
  int fd_ = -1;
  int slot_ = -1;          // the signal-cleanup registry entry of the temporary file
  bool replaces_ = false;  // something stood at the target's name when the download began
  bool modeSet_ = false;   // SetMode chose the mode
};

// Commits files together (CommitTogether) on a thread of its own, so that the caller goes on
// meanwhile: the flush and the renames take their time there, and the earlier copies they
// replace are freed on threads of their own (EarlierCopies). The files must stay where they are,
// untouched, until Wait, which tells how many were committed, in order, and the failure that
// stopped the others. The thread keeps the cleanup signals blocked, so that they reach the thread
// that owns the files. The destructor waits for a commit still running.
class BackgroundCommit {
 public:
  struct Outcome {
    std::size_t committed = 0;
    platform::Status status;
  };

  BackgroundCommit() = default;
  BackgroundCommit(const BackgroundCommit&) = delete;
  BackgroundCommit& operator=(const BackgroundCommit&) = delete;
  ~BackgroundCommit() { Wait(); }

  void Start(std::vector<LocalFile*> files);
  // The commit started last has ended (Wait will not block).
  bool Finished() const { return finished_.load(); }
  Outcome Wait();

 private:
  EarlierCopies earlier_;
  std::thread thread_;
  std::atomic<bool> finished_{true};
  Outcome outcome_;
};

}  // namespace simply_ssh
