#include "download/local_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "download/cleanup_signals.h"

namespace simply_ssh {
namespace {

using platform::ErrnoError;
using platform::Status;

// Sync policy: the temporary file is on the device before it replaces an earlier entry at the
// target's name, so that a crash just after the rename cannot leave an empty or partial file where
// a good copy stood. A new file is not flushed: a crash loses nothing that was there before, and
// a flush costs about a millisecond per file, which would dominate a tree of thousands of small
// files. CommitTogether shares one flush of the file system among many replaced files.
bool SyncsBeforeRename(bool replacesEarlierEntry) { return replacesEarlierEntry; }

int FlushToDevice(int fd) {
#if defined(__APPLE__)
  return ::fsync(fd);
#else
  return ::fdatasync(fd);
#endif
}

// The longest name one directory entry may have (NAME_MAX on Linux and macOS).
constexpr std::size_t kMaxNameLength = 255;
static_assert(kMaxNameLength <= kMaxRegisteredName, "every temporary name fits the registry");
constexpr char kTempSuffix[] = ".part";
constexpr std::size_t kRandomLength = 6;
constexpr int kCreateAttempts = 100;

// ".NAME.XXXXXX.part", with NAME cut (at a character boundary) so the whole fits in one entry.
std::string TemporaryName(const std::string& baseName) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::size_t room = kMaxNameLength - 2 - kRandomLength - (sizeof kTempSuffix - 1);
  std::size_t keep = baseName.size();
  if (keep > room) {
    keep = room;
    while (keep > 0 && (static_cast<unsigned char>(baseName[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string name = ".";
  name.append(baseName, 0, keep);
  name += '.';
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  for (std::size_t i = 0; i < kRandomLength; ++i) name += kAlphabet[pick(random)];
  name += kTempSuffix;
  return name;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

}  // namespace

namespace {

// What stands at a target's name, as Create and Retarget see it.
struct Target {
  std::string directory;  // "." when the path has no "/"
  std::string baseName;
  bool replaces = false;   // something stands at the name
  bool inPlace = false;    // a device or a FIFO: written in place, as it holds no copy to keep
  bool keepsMode = false;  // an earlier regular file, whose mode the new copy takes
  mode_t mode = 0666;
};

// The directory of a file's path as open() resolves it: "." without a "/", "/" at the root.
std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

platform::Result<Target> Examine(const std::string& path) {
  auto openError = [&path](int errorNumber) { return Fail(ErrnoError("open", path, errorNumber)); };
  // What open(path, O_RDWR | O_CREAT | O_TRUNC) would say: "" and "dir/" name no file to write.
  if (path.empty()) return openError(ENOENT);
  if (path.back() == '/') return openError(EISDIR);
  Target target;
  target.directory = DirectoryOf(path);
  std::size_t slash = path.rfind('/');
  target.baseName = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat earlier {};
  if (::lstat(path.c_str(), &earlier) == 0) {
    target.replaces = true;
    if (S_ISDIR(earlier.st_mode)) return openError(EISDIR);
    if (S_ISREG(earlier.st_mode)) {
      // The earlier copy must be writable, as truncating it would need; its mode is kept. A copy
      // of our own that its mode alone keeps from being written (a server's read-only file,
      // copied with its mode) is replaced all the same: we could change that mode anyway.
      int probe = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (probe >= 0) {
        ::close(probe);
      } else if (errno != EACCES || earlier.st_uid != ::geteuid()) {
        return openError(errno);
      }
      target.mode = earlier.st_mode & 0777;
      target.keepsMode = true;
    } else if (!S_ISLNK(earlier.st_mode)) {
      target.inPlace = true;
    }
  } else if (errno != ENOENT) {
    return openError(errno);
  }
  return target;
}

}  // namespace

platform::Result<LocalFile> LocalFile::Create(const std::string& path,
                                              std::optional<std::uint32_t> mode) {
  auto openError = [&path](int errorNumber) { return Fail(ErrnoError("open", path, errorNumber)); };
  auto target = Examine(path);
  if (!target) return ErrorOf(target);

  LocalFile file;
  file.path_ = path;
  file.baseName_ = target->baseName;
  file.replaces_ = target->replaces;
  const std::string& directory = target->directory;
  // The server's bits are narrowed by the umask as the file is created; an earlier copy's mode
  // is set as it was, past the umask.
  const mode_t createMode = mode ? static_cast<mode_t>(*mode & 0777) : target->mode;
  const bool keepsMode = target->keepsMode && !mode;
  file.modeSet_ = mode.has_value();
  if (target->inPlace) {
    file.fd_ = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (file.fd_ < 0) return openError(errno);
    return file;
  }

#if defined(O_PATH)
  constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  file.directoryFd_ = ::open(directory.c_str(), kDirectoryFlags);
  if (file.directoryFd_ < 0) return openError(errno);

  InstallCleanupHandlers();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = TemporaryName(file.baseName_);
    CleanupSignalsBlocked blocked;
    int fd = ::openat(file.directoryFd_, name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return openError(errno);
    }
    file.slot_ = RegisterTemporaryFile(file.directoryFd_, name);
    if (file.slot_ < 0) {
      ::close(fd);
      ::unlinkat(file.directoryFd_, name.c_str(), 0);
      return openError(EMFILE);
    }
    file.fd_ = fd;
    file.tempName_ = name;
    // The umask may have narrowed the earlier copy's mode.
    if (keepsMode && ::fchmod(fd, createMode) != 0) return openError(errno);
    return file;
  }
  return openError(EEXIST);
}

LocalFile::LocalFile(LocalFile&& other) noexcept
    : path_(std::move(other.path_)),
      tempName_(std::move(other.tempName_)),
      baseName_(std::move(other.baseName_)),
      directoryFd_(std::exchange(other.directoryFd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      replaces_(other.replaces_),
      modeSet_(other.modeSet_) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    path_ = std::move(other.path_);
    tempName_ = std::move(other.tempName_);
    baseName_ = std::move(other.baseName_);
    directoryFd_ = std::exchange(other.directoryFd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    slot_ = std::exchange(other.slot_, -1);
    replaces_ = other.replaces_;
    modeSet_ = other.modeSet_;
  }
  return *this;
}

LocalFile::~LocalFile() { Abandon(); }

Status LocalFile::Write(std::span<const std::byte> data) {
  if (fd_ < 0) return Fail(ErrnoError("write", path_, EBADF));
  while (!data.empty()) {
    ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", path_, errno));
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status LocalFile::Retarget(const std::string& path) {
  auto target = Examine(path);
  if (!target) return ErrorOf(target);
  if (DirectoryOf(path_) != target->directory || tempName_.empty()) {
    return Fail(ErrnoError("open", path, EXDEV));
  }
  if (target->inPlace) return Fail(ErrnoError("open", path, ENOTSUP));
  if (target->keepsMode && !modeSet_ && fd_ >= 0 && ::fchmod(fd_, target->mode) != 0) {
    return Fail(ErrnoError("open", path, errno));
  }
  path_ = path;
  baseName_ = target->baseName;
  replaces_ = target->replaces;
  return {};
}

Status LocalFile::SetMode(std::uint32_t mode) {
  if (fd_ < 0) return WriteFailure(EBADF);
  if (tempName_.empty()) return {};
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, static_cast<mode_t>(mode & 0777) & ~mask) != 0) return WriteFailure(errno);
  modeSet_ = true;
  return {};
}

Status LocalFile::SetTimes(std::optional<std::int64_t> accessTime, std::int64_t modificationTime) {
  if (fd_ < 0) return WriteFailure(EBADF);
  if (tempName_.empty()) return {};
  struct timespec times[2] = {};
  if (accessTime) {
    times[0].tv_sec = static_cast<time_t>(*accessTime);
  } else {
    times[0].tv_nsec = UTIME_OMIT;
  }
  times[1].tv_sec = static_cast<time_t>(modificationTime);
  if (::futimens(fd_, times) != 0) return WriteFailure(errno);
  return {};
}

Status LocalFile::WriteFailure(int errorNumber) {
  Abandon();
  return Fail(ErrnoError("write", path_, errorNumber));
}

Status LocalFile::Commit() {
  if (fd_ >= 0 && SyncsBeforeRename(NeedsFlush()) && FlushToDevice(fd_) != 0) {
    return WriteFailure(errno);
  }
  return Rename();
}

Status LocalFile::Rename(EarlierCopies* earlier) {
  if (fd_ < 0) return WriteFailure(EBADF);
  if (tempName_.empty()) {  // written in place
    if (::close(std::exchange(fd_, -1)) != 0) return WriteFailure(errno);
    return {};
  }
  // Errors of a deferred write (a full quota on a network share) may only show here.
  if (::close(std::exchange(fd_, -1)) != 0) return WriteFailure(errno);
  // A reference to the copy being replaced keeps its blocks from being freed inside the rename.
  int replaced = -1;
#if defined(O_PATH)
  if (earlier != nullptr && replaces_) {
    replaced = ::openat(directoryFd_, baseName_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
#endif
  {
    CleanupSignalsBlocked blocked;
    if (::renameat(directoryFd_, tempName_.c_str(), directoryFd_, baseName_.c_str()) != 0) {
      int error = errno;
      CloseIfOpen(replaced);
      ::unlinkat(directoryFd_, tempName_.c_str(), 0);
      UnregisterTemporaryFile(std::exchange(slot_, -1));
      return WriteFailure(error);
    }
    UnregisterTemporaryFile(std::exchange(slot_, -1));
  }
  if (replaced >= 0) earlier->Free(replaced);
  CloseIfOpen(directoryFd_);
  return {};
}

namespace {
// Threads that free earlier copies: the file system frees several at once faster than one alone.
constexpr std::size_t kFreeingThreads = 8;
// Copies waiting to be freed at most, each an open descriptor; past it, a commit frees its own.
// A quarter of what the files waiting for their commit may take (two descriptors each).
constexpr std::size_t kMostCopiesWaiting = 512;
std::size_t MostCopiesWaiting() {
  return std::clamp<std::size_t>(LocalFile::MostCommittedTogether() / 2, 1, kMostCopiesWaiting);
}
}  // namespace

void EarlierCopies::Free(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (threads_.empty() && !threadsRefused_) {
      try {
        for (std::size_t i = 0; i < kFreeingThreads; ++i) threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        threadsRefused_ = threads_.empty();  // then every copy is freed here
      }
    }
    if (!threads_.empty() && waiting_.size() < MostCopiesWaiting()) {
      waiting_.push_back(fd);
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd);
  } else {
    wake_.notify_one();
  }
}

void EarlierCopies::Run() {
  LeaveCleanupSignals();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!waiting_.empty()) {
      int fd = waiting_.back();
      waiting_.pop_back();
      lock.unlock();
      ::close(fd);
      lock.lock();
    } else if (ending_) {
      return;
    } else {
      wake_.wait(lock);
    }
  }
}

EarlierCopies::~EarlierCopies() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::size_t LocalFile::MostCommittedTogether() {
#if defined(__linux__)
  static constexpr std::size_t kMost = 2048;
  static const std::size_t most = [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::size_t{64};
    // Room for two descriptors a waiting file in half of the limit: the soft limit is raised
    // towards the hard one where it is lower (1024 on many systems).
    rlim_t wanted = static_cast<rlim_t>(kMost * 4);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
      struct rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
      if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
        limit = raised;
      }
    }
    if (limit.rlim_cur == RLIM_INFINITY) return kMost;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 1, kMost);
  }();
  return most;
#else
  return 1;  // each file is flushed on its own there: waiting saves nothing
#endif
}

namespace {

// Puts the files of `fds` (-1: nothing to flush) on disk. One syncfs per file system writes every
// dirty page and commits the journal, which is what a flush of each file would do one by one.
// Where it fails (it reports any write-back error of the file system), and where the system has
// no syncfs, each file is flushed on its own, so that an error names the file it belongs to, or
// proves that it belongs to none of them. Gives, for each file, 0 or its flush's error number.
std::vector<int> FlushTogether(const std::vector<int>& fds) {
  std::vector<int> errors(fds.size(), 0);
  bool flushEach = true;
#if defined(__linux__)
  flushEach = false;
  std::vector<dev_t> flushed;
  for (int fd : fds) {
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      flushEach = true;
      break;
    }
    if (std::find(flushed.begin(), flushed.end(), info.st_dev) != flushed.end()) continue;
    flushed.push_back(info.st_dev);
    if (::syncfs(fd) != 0) {
      flushEach = true;
      break;
    }
  }
#endif
  if (flushEach) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] >= 0 && FlushToDevice(fds[i]) != 0) errors[i] = errno;
    }
  }
  return errors;
}

}  // namespace

Status LocalFile::CommitFlushed(int flushError, EarlierCopies* earlier) {
  if (flushError != 0) return WriteFailure(flushError);
  return Rename(earlier);
}

Status LocalFile::CommitTogether(std::span<LocalFile* const> files,
                                 const std::function<void(std::size_t)>& committed,
                                 EarlierCopies* earlier) {
  std::vector<int> fds;
  for (const LocalFile* file : files) fds.push_back(file->FlushDescriptor());
  std::vector<int> errors = FlushTogether(fds);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A later file's failed flush leaves the earlier ones on disk all the same.
    if (Status done = files[i]->CommitFlushed(errors[i], earlier); !done) {
      for (std::size_t j = i + 1; j < files.size(); ++j) files[j]->Abandon();
      return done;
    }
    if (committed) committed(i);
  }
  return {};
}

void BackgroundCommit::Start(std::vector<LocalFile*> files) {
  Wait();
  finished_.store(false);
  thread_ = std::thread([this, files = std::move(files)] {
    LeaveCleanupSignals();
    outcome_.committed = 0;
    outcome_.status = LocalFile::CommitTogether(
        files, [this](std::size_t i) { outcome_.committed = i + 1; }, &earlier_);
    finished_.store(true);
  });
}

BackgroundCommit::Outcome BackgroundCommit::Wait() {
  if (thread_.joinable()) thread_.join();
  return std::exchange(outcome_, Outcome());
}

void LocalFile::Abandon() {
  CloseIfOpen(fd_);
  if (slot_ >= 0) {
    CleanupSignalsBlocked blocked;
    ::unlinkat(directoryFd_, tempName_.c_str(), 0);
    UnregisterTemporaryFile(std::exchange(slot_, -1));
  }
  CloseIfOpen(directoryFd_);
}

}  // namespace simply_ssh
