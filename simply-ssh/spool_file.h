// A spool for data that arrives before it can be written where it belongs: a nameless file in a
// given local directory (created under a hidden name and unlinked at once, so that nothing of it
// stays once it is closed, whatever ends the process). Bytes are appended, then read back from
// the start through the Reader interface. The directory is created when missing; the ones this
// creation added can be removed again when the spool turns out not to be needed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/sftp/reader.h"

namespace simply_ssh {

class SpoolFile final : public platform::sftp::Reader {
 public:
  // Creates `directory` (and its parents) when missing, then the spool inside it. Errors:
  // "mkdir PATH: ...", "open PATH: ...".
  static platform::Result<SpoolFile> Create(const std::string& directory);

  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&& other) noexcept;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile() override;

  // Appends `data`. After a failed write the spool keeps failing: Failed() tells.
  void Append(std::span<const char> data);
  bool Failed() const { return failed_; }
  std::size_t Size() const { return size_; }

  // Reads from `offset` on.
  void Seek(std::size_t offset) { readOffset_ = offset; }
  platform::sftp::ReadResult Read(std::span<std::byte> buffer) override;

  // Closes the spool and removes the directories that Create made, deepest first, as far as they
  // are empty.
  void RemoveCreatedDirectories();

 private:
  SpoolFile() = default;
  void Close();

  int fd_ = -1;
  std::size_t size_ = 0;
  std::size_t readOffset_ = 0;
  bool failed_ = false;
  std::vector<std::string> createdDirectories_;  // outermost first
};

}  // namespace simply_ssh
