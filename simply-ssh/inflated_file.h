// A local file written from a compressed stream as the stream arrives: each piece is decoded
// (gzip or zstd) into the temporary file of a download beside a provisional name, which Finish
// renames to the final target once the stream has ended cleanly and decoded into exactly the
// size expected. Any trouble on the way (damaged data, a local failure) only drops the file: the
// caller then downloads it in full. The directories its creation made can be removed again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/inflate/inflate.h"
#include "simply-ssh/local_file.h"

namespace simply_ssh {

class InflatedFile {
 public:
  // Creates the directory of `provisionalPath` (with its parents) when missing and the temporary
  // file beside it. Errors: "mkdir PATH: ...", "open PATH: ...".
  static platform::Result<InflatedFile> Create(platform::inflate::Format format,
                                               const std::string& provisionalPath);

  InflatedFile(InflatedFile&&) noexcept = default;
  InflatedFile& operator=(InflatedFile&&) noexcept = default;

  // Decodes `data` and writes what comes out. After a failure the rest is ignored.
  void Append(std::span<const char> data);
  bool Failed() const { return failed_; }
  std::int64_t Size() const { return size_; }

  // Renames the file to `finalPath` (in the same directory), after its progress line, and prints
  // the completion line. False, leaving nothing, when the stream failed, was cut short or decoded
  // into another size than `expectedSize`, or the target cannot take it in its place; a failure
  // of the rename itself is an error: "write PATH: ...".
  platform::Result<bool> Finish(std::int64_t expectedSize, const std::string& finalPath);

  // Drops the file and removes the directories that Create made, deepest first, as far as they
  // are empty.
  void RemoveCreatedDirectories();

 private:
  InflatedFile() = default;
  // Drops the partial file and marks the stream failed; what follows is ignored.
  void Abandon();

  std::unique_ptr<platform::inflate::Decoder> decoder_;
  std::optional<LocalFile> file_;
  std::vector<std::byte> buffer_;
  std::int64_t size_ = 0;
  bool failed_ = false;
  std::vector<std::string> createdDirectories_;  // outermost first
};

}  // namespace simply_ssh
