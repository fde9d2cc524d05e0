// The local side of one file's download: the content goes to a hidden temporary file beside the
// target (".NAME.XXXXXX.part") that replaces the target only when Commit succeeds, so a failed or
// interrupted download leaves an earlier copy untouched and nothing partial under a final name.
// The owner removes the temporary file on failure, in its destructor, and on SIGINT, SIGHUP or
// SIGTERM (handlers installed with the first file). Errors name the target: "open PATH: ...",
// "write PATH: ...".
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/error.h"

namespace simply_ssh {

class LocalFile {
 public:
  // Prepares a download to `path` (the final target). Fails up front, creating nothing, where
  // opening the target for writing would fail: "open PATH: is a directory", "... permission
  // denied". A target that is not a regular file, a directory or a symbolic link (a device, a
  // FIFO) is written in place, as there is no earlier copy to keep; a symbolic link is replaced.
  static platform::Result<LocalFile> Create(const std::string& path);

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

  // Flushes (when an earlier copy is replaced), closes and renames the temporary file over the
  // target. Any failure is "write PATH: ..." and removes the temporary file.
  platform::Status Commit();

  // Closes and removes the temporary file; harmless when done already or after Commit.
  void Abandon();

 private:
  LocalFile() = default;

  std::string path_;      // the target, as given
  std::string tempName_;  // the temporary file's name inside the target's directory; "" in place
  std::string baseName_;  // the target's last element
  int directoryFd_ = -1;  // the target's directory
  int fd_ = -1;
  int slot_ = -1;          // the signal-cleanup registry entry of the temporary file
  bool replaces_ = false;  // something stood at the target's name when the download began
};

}  // namespace simply_ssh
