#include "simply-ssh/spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace simply_ssh {
namespace {

using platform::ErrnoError;
using platform::sftp::ReadResult;

// The directories that creating `directory` would add: each missing element, outermost first.
std::vector<std::string> MissingDirectories(const std::string& directory) {
  std::vector<std::string> missing;
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  while (!path.empty() && path != "." && path != "/" && ::stat(path.c_str(), &info) != 0) {
    missing.insert(missing.begin(), path);
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  return missing;
}

}  // namespace

platform::Result<SpoolFile> SpoolFile::Create(const std::string& directory) {
  SpoolFile spool;
  spool.createdDirectories_ = MissingDirectories(directory);
  if (platform::Status made = platform::MakeDirectories(directory); !made) {
    spool.RemoveCreatedDirectories();
    return std::unexpected(made.error());
  }
  std::string name = directory + "/.sitepull-spool.XXXXXX";
  spool.fd_ = ::mkstemp(name.data());
  if (spool.fd_ < 0) {
    int saved = errno;
    spool.RemoveCreatedDirectories();
    return std::unexpected(ErrnoError("open", name, saved));
  }
  ::unlink(name.c_str());
  ::fcntl(spool.fd_, F_SETFD, FD_CLOEXEC);
  return spool;
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept { *this = std::move(other); }

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    readOffset_ = other.readOffset_;
    failed_ = other.failed_;
    createdDirectories_ = std::move(other.createdDirectories_);
    other.createdDirectories_.clear();
  }
  return *this;
}

SpoolFile::~SpoolFile() { Close(); }

void SpoolFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SpoolFile::Append(std::span<const char> data) {
  while (!failed_ && !data.empty()) {
    ssize_t wrote = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(size_));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      failed_ = true;
      break;
    }
    size_ += static_cast<std::size_t>(wrote);
    data = data.subspan(static_cast<std::size_t>(wrote));
  }
}

ReadResult SpoolFile::Read(std::span<std::byte> buffer) {
  if (readOffset_ >= size_) return ReadResult::EndOfFile(0);
  std::size_t want = std::min(buffer.size(), size_ - readOffset_);
  for (;;) {
    ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(readOffset_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadResult::Failure(0, ErrnoError("read", "spool", errno));
    if (got == 0) return ReadResult::EndOfFile(0);
    readOffset_ += static_cast<std::size_t>(got);
    return ReadResult::More(static_cast<std::size_t>(got));
  }
}

void SpoolFile::RemoveCreatedDirectories() {
  Close();
  for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) break;
  }
  createdDirectories_.clear();
}

}  // namespace simply_ssh
