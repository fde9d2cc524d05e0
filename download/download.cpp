#include "download/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "download/local_file.h"
#include "download/progress_reader.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/quote.h"
#include "platform/sftp/tree_walk.h"

namespace simply_ssh {
namespace {

using platform::Status;
using platform::sftp::Attributes;
using platform::sftp::TreeWalk;

// Why an entry is left out, as its "Ignoré (...)" line says it.
const char* SkipReason(TreeWalk::Skip skip) {
  switch (skip) {
    case TreeWalk::Skip::kDirectoryLink:
      return "lien vers un dossier";
    case TreeWalk::Skip::kPipe:
      return "tube nommé";
    case TreeWalk::Skip::kSocket:
      return "socket";
    case TreeWalk::Skip::kDevice:
      return "périphérique";
    case TreeWalk::Skip::kNone:
      break;
  }
  return "";
}

// Bounds of the files a tree download keeps written and waiting for their shared flush, besides
// LocalFile::MostCommittedTogether: their data is what one flush writes out, and the lines of the
// files after the first waiting one are held back until it is renamed.
constexpr std::uint64_t kMostBytesWaiting = 64 << 20;
constexpr std::chrono::milliseconds kLongestWait{1000};
// A batch starts at this much: each flush holds up the files being written meanwhile (on ext4 it
// writes out the data of every file and commits the journal), so flushes that come one after the
// other for a few files each would cost more than they share. Replacing 5,000 files over a fast
// link took a quarter less time with batches of 512 than of 64.
constexpr std::size_t kFilesToCommit = 512;
constexpr std::uint64_t kBytesToCommit = kMostBytesWaiting / 2;
constexpr std::chrono::milliseconds kWaitToCommit{250};

// The lines of a tree download in walk order, and the files that wait for their shared flush.
// A file's completion line may only show once it is renamed; while files wait, everything
// printed after the first of them is held and shows after the rename it follows. The flushes and
// renames run in the background while the walk goes on: when one batch is done, its lines show
// and the files written meanwhile make the next. The walk waits for a batch only at a bound: too
// many files or bytes waiting, or a file waiting too long.
class Commits {
 public:
  Commits() = default;
  Commits(const Commits&) = delete;
  Commits& operator=(const Commits&) = delete;
  // A commit still running is waited for before the files it uses are closed.
  ~Commits() { commit_.Wait(); }

  // Shows `text` now, or after the files that wait; a progress line goes out as one
  // (platform::PrintProgress), so that it is left out where progress lines are.
  void Print(std::string_view text) { Show(false, text); }
  void PrintProgress(std::string_view text) { Show(true, text); }

  // `file` is written in full; its completion line shows once it is renamed. New files wait
  // too, though they need no flush: their renames then take their time on the commit thread.
  // Where files are committed one at a time, a new file with nothing before it is renamed at
  // once.
  Status Add(LocalFile&& file, const std::string& localPath, std::uint64_t bytes) {
    if (entries_.empty() && !file.NeedsFlush() && LocalFile::MostCommittedTogether() == 1) {
      if (Status committed = file.Commit(); !committed) return committed;
      PrintCompleted(localPath);
      return {};
    }
    entries_.push_back({std::move(file), std::move(held_), std::move(heldDirectories_), localPath,
                        bytes, std::chrono::steady_clock::now()});
    held_.clear();
    heldDirectories_.clear();
    bytes_ += bytes;
    return Step(false);
  }

  // The walk has just made the directory `path`. Should a file that waits before it fail, the walk
  // ends at that file and the directory goes again: a walk of one file at a time would not have
  // made it.
  void MadeDirectory(const std::string& path) {
    if (!entries_.empty()) heldDirectories_.push_back(path);
  }

  // Renames what a finished flush put on disk and starts the next flush; at a bound, waits for
  // the flushes until it is passed.
  Status Go() {
    if (Status stepped = Step(false); !stepped) return stepped;
    while (Due()) {
      if (Status stepped = Step(true); !stepped) return stepped;
    }
    return {};
  }

  // Flushes and renames everything that waits, then shows what was held after it.
  Status Finish() {
    while (!entries_.empty()) {
      if (Status stepped = Step(true); !stepped) return stepped;
    }
    return {};
  }

 private:
  // Text held back, in order, each piece with whether it is a progress line.
  using Lines = std::vector<std::pair<bool, std::string>>;
  struct Entry {
    LocalFile file;
    Lines before;                                // held before its completion line
    std::vector<std::string> directoriesBefore;  // made after the entry before it
    std::string completedPath;
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point since;
  };

  void Show(bool progress, std::string_view text) {
    if (!entries_.empty()) {
      held_.emplace_back(progress, std::string(text));
    } else if (progress) {
      platform::PrintProgress(text);
    } else {
      platform::Print(text);
    }
  }

  static void Release(Lines& lines) {
    for (const auto& [progress, text] : lines) {
      if (progress) {
        platform::PrintProgress(text);
      } else {
        platform::Print(text);
      }
    }
    lines.clear();
  }

  bool Due() const {
    return !entries_.empty() &&
           (entries_.size() >= LocalFile::MostCommittedTogether() || bytes_ >= kMostBytesWaiting ||
            std::chrono::steady_clock::now() - entries_.front().since >= kLongestWait);
  }

  // Enough waits, and no flush runs, for a flush to start.
  bool Ripe() const {
    return entries_.size() >= std::min(kFilesToCommit, LocalFile::MostCommittedTogether()) ||
           bytes_ >= kBytesToCommit ||
           std::chrono::steady_clock::now() - entries_.front().since >= kWaitToCommit;
  }

  // Once the running commit has ended (waiting for it when `wait`), shows the lines of its
  // files in order, each after its rename; then starts committing the files written since, when
  // they are ripe for it or `wait` says so. On a failure, the lines of that file before its
  // completion line show, and nothing after it: the walk ends there, as it would have with one
  // file at a time.
  Status Step(bool wait) {
    if (flushing_ > 0) {
      if (!wait && !commit_.Finished()) return {};
      BackgroundCommit::Outcome outcome = commit_.Wait();
      for (std::size_t i = 0; i < outcome.committed; ++i) {
        Release(entries_[i].before);
        PrintCompleted(entries_[i].completedPath);
        bytes_ -= entries_[i].bytes;
      }
      if (!outcome.status) {
        Release(entries_[outcome.committed].before);
        std::vector<std::string> made;
        for (std::size_t i = outcome.committed + 1; i < entries_.size(); ++i) {
          made.insert(made.end(), entries_[i].directoriesBefore.begin(),
                      entries_[i].directoriesBefore.end());
        }
        made.insert(made.end(), heldDirectories_.begin(), heldDirectories_.end());
        entries_.clear();  // the files after it are abandoned, their earlier copies kept
        // Then the directories made after it, which hold nothing now, the last made first.
        for (auto directory = made.rbegin(); directory != made.rend(); ++directory) {
          ::rmdir(directory->c_str());
        }
        held_.clear();
        heldDirectories_.clear();
        flushing_ = 0;
        bytes_ = 0;
        return outcome.status;
      }
      entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(flushing_));
      flushing_ = 0;
    }
    if (entries_.empty()) {
      Release(held_);
      return {};
    }
    if (!wait && !Ripe()) return {};
    std::vector<LocalFile*> files;
    for (Entry& entry : entries_) files.push_back(&entry.file);
    flushing_ = entries_.size();
    commit_.Start(std::move(files));
    return {};
  }

  // In walk order; the first flushing_ are being committed, and belong to commit_ until it ends
  // (a deque keeps them in place while more are added).
  std::deque<Entry> entries_;
  std::size_t flushing_ = 0;
  Lines held_;                                // after the last entry
  std::vector<std::string> heldDirectories_;  // made after the last entry
  std::uint64_t bytes_ = 0;
  BackgroundCommit commit_;  // last, so that it is waited for before the files close
};

// Drains `source` into `local`, kCopyBufferSize bytes at a time. `between` runs after each
// chunk written.
template <typename Between>
Status Copy(Reader& source, LocalFile& local, Between between) {
  // One buffer for every file of a tree, rather than one to allocate and clear for each.
  thread_local std::vector<std::byte> buffer(kCopyBufferSize);
  for (;;) {
    ReadResult result = source.Read(buffer);
    if (result.Count() > 0) {
      if (Status written = local.Write(std::span(buffer).first(result.Count())); !written) {
        return written;
      }
    }
    if (result.IsEndOfFile()) return {};
    if (result.IsFailure()) return Fail(result.GetError());
    if (Status went = between(); !went) return went;
  }
}

// The server's times on the local copy, where it sent them (its permission bits were given
// when the copy was created).
Status KeepTimes(LocalFile& local, const Attributes& attributes) {
  if (attributes.mtime) {
    std::optional<std::int64_t> accessTime;
    if (attributes.atime) accessTime = *attributes.atime;
    if (Status set = local.SetTimes(accessTime, *attributes.mtime); !set) return set;
  }
  return {};
}

// Everything of a file's download after its remote file is open and its local directory exists,
// up to a local file complete under its temporary name. Progress lines go to `print`; `between`
// runs between chunks.
template <typename Between>
platform::Result<LocalFile> CopyToLocal(platform::sftp::File& remoteFile,
                                        const std::string& localPath,
                                        const ProgressReader::Printer& print, Between between) {
  auto attributes = remoteFile.Stat();
  if (!attributes) return ErrorOf(attributes);
  auto localFile = LocalFile::Create(localPath, attributes->permissions);
  if (!localFile) return ErrorOf(localFile);
  auto totalSize = remoteFile.Size();
  if (!totalSize) return ErrorOf(totalSize);
  ProgressReader reporter(remoteFile, *totalSize, {}, print);
  if (Status copied = Copy(reporter, *localFile, between); !copied) return Fail(copied.error());
  if (Status kept = KeepTimes(*localFile, *attributes); !kept) return Fail(kept.error());
  return std::move(*localFile);
}

// A source of `size` bytes that places none: the progress lines of a kept file come from it, as
// a copy of that size that takes no time would print them.
class CountingSource final : public Reader {
 public:
  explicit CountingSource(std::uint64_t size) : left_(size) {}
  ReadResult Read(std::span<std::byte> buffer) override {
    std::size_t count = left_ < buffer.size() ? static_cast<std::size_t>(left_) : buffer.size();
    left_ -= count;
    return left_ == 0 ? ReadResult::EndOfFile(count) : ReadResult::More(count);
  }

 private:
  std::uint64_t left_;
};

// What a copy of an unchanged file of `size` bytes prints, up to its completion line.
std::string KeptFileLines(std::uint64_t size) {
  std::string lines;
  CountingSource source(size);
  ProgressReader reporter(source, static_cast<std::int64_t>(size), {},
                          [&lines](std::string_view line) { lines += line; });
  std::vector<std::byte> buffer(kCopyBufferSize);
  while (!reporter.Read(buffer).IsEndOfFile()) {
  }
  return lines;
}

// The copy question of a tree download: a file is copied unless its local counterpart is a
// regular file (not a link) of the same size and modification time, to the second. A file
// listed without a size or a time is always copied.
bool NeedsCopy(const TreeWalk::Entry& entry) {
  const Attributes& remote = entry.attributes;
  if (!remote.size || !remote.mtime) return true;
  struct stat local {};
  if (::lstat(entry.localPath.c_str(), &local) != 0 || !S_ISREG(local.st_mode)) return true;
  return static_cast<std::uint64_t>(local.st_size) != *remote.size ||
         static_cast<std::int64_t>(local.st_mtime) != static_cast<std::int64_t>(*remote.mtime);
}

mode_t Umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Gives an existing local entry the server's permission bits (less the umask), unless it has
// them already. A symbolic link at its name is left alone, and so is an entry of another account
// (EPERM), as it was before. Directories keep the owner's read, write and search bits, so the
// copy can go on inside them.
Status KeepMode(const std::string& localPath, const Attributes& attributes, bool directory,
                mode_t umask) {
  if (!attributes.permissions) return {};
  mode_t wanted = static_cast<mode_t>(*attributes.permissions & 0777) & ~umask;
  if (directory) wanted |= 0700;
  struct stat info {};
  if (::lstat(localPath.c_str(), &info) != 0 ||
      (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) ||
      (info.st_mode & 07777) == wanted) {
    return {};
  }
  if (::chmod(localPath.c_str(), wanted) != 0 && errno != EPERM) {
    return Fail(platform::ErrnoError(directory ? "mkdir" : "write", localPath, errno));
  }
  return {};
}

// The walk of a tree download, up to its first failure; what waits in `commits` is committed by
// the caller. `umask` is the process's, read once for the whole walk.
Status WalkTree(TreeWalk& walk, Commits& commits, mode_t umask) {
  auto print = [&commits](std::string_view text) { commits.PrintProgress(text); };
  auto between = [&commits]() -> Status { return commits.Go(); };
  for (;;) {
    if (Status committed = between(); !committed) return committed;
    auto entry = walk.Next();
    if (!entry) return ErrorOf(entry);
    if (!*entry) return {};
    const TreeWalk::Entry& current = **entry;
    switch (current.kind) {
      case TreeWalk::Kind::kDirectory: {
        struct stat before {};
        bool existed = ::lstat(current.localPath.c_str(), &before) == 0;
        if (Status made = platform::MakeDirectories(current.localPath); !made) return made;
        if (!existed) commits.MadeDirectory(current.localPath);
        if (Status kept = KeepMode(current.localPath, current.attributes, true, umask); !kept) {
          return kept;
        }
        break;
      }
      case TreeWalk::Kind::kSkipped:
        commits.Print("Ignoré (" + std::string(SkipReason(current.skip)) +
                      "): " + platform::EscapeForDisplay(current.localPath) + "\n");
        break;
      case TreeWalk::Kind::kFile: {
        if (!current.copy) {
          // Unchanged: the same lines as a copy, nothing sent, nothing written.
          if (Status kept = KeepMode(current.localPath, current.attributes, false, umask); !kept) {
            return kept;
          }
          commits.PrintProgress(KeptFileLines(*current.attributes.size));
          commits.Print(CompletionLine(current.localPath));
          break;
        }
        auto remoteFile = walk.TakeFile();
        if (!remoteFile) return ErrorOf(remoteFile);
        auto localFile = CopyToLocal(**remoteFile, current.localPath, print, between);
        std::uint64_t bytes = current.attributes.size.value_or(0);
        (*remoteFile)->Close();
        if (!localFile) return ErrorOf(localFile);
        if (Status added = commits.Add(std::move(*localFile), current.localPath, bytes); !added) {
          return added;
        }
        break;
      }
    }
  }
}

}  // namespace

std::string CompletionLine(const std::string& localPath) {
  return "\nTéléchargement terminé: " + platform::EscapeForDisplay(localPath) + "\n";
}

void PrintCompleted(const std::string& localPath) { platform::Print(CompletionLine(localPath)); }

Status DownloadFile(platform::sftp::Client& sftpClient, const std::string& remoteFilePath,
                    const std::string& localFilePath) {
  auto remoteFile = sftpClient.Open(remoteFilePath);
  if (!remoteFile) return ErrorOf(remoteFile);
  if (Status made = platform::MakeDirectories(platform::ParentDirectory(localFilePath)); !made) {
    (*remoteFile)->Close();
    return made;
  }
  auto localFile =
      CopyToLocal(**remoteFile, localFilePath, &platform::PrintProgress, [] { return Status(); });
  Status committed = localFile ? localFile->Commit() : Status(Fail(localFile.error()));
  if (committed) PrintCompleted(localFilePath);
  if (localFile) localFile->Abandon();  // the local file is closed before the remote one
  (*remoteFile)->Close();
  return committed;
}

Status DownloadDirectory(platform::sftp::Client& sftpClient, const std::string& remoteDir,
                         const std::string& localDir) {
  // The walk sends the requests of the entries ahead; what happens here, locally and on the
  // screen, goes one entry at a time in walk order. The directories of an earlier copy are its
  // guesses of what the server holds.
  TreeWalk walk(sftpClient, remoteDir, localDir, {}, NeedsCopy, platform::Subdirectories);
  Commits commits;
  Status walked = WalkTree(walk, commits, Umask());
  // The files written before a failure are committed before it is returned.
  Status committed = commits.Finish();
  return committed ? walked : committed;
}

}  // namespace simply_ssh
