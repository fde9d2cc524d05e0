// The client's side of the streamed dump command (dump_command.h): reads the header line the
// command sends first, then decodes the compressed dump that follows into a file beside the local
// dump, made when the header has come. The header tells whether the command made the dump file or
// found its name taken. A stream that cannot be decoded, or proven by its digest, is not kept:
// Inflated() is none, or has failed, and the caller downloads the dump as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "download/inflated_file.h"

namespace driver {

class StreamedDump {
 public:
  StreamedDump() = default;
  // A stream to decode into a file that waits at `provisionalPath` for its final name.
  explicit StreamedDump(std::string provisionalPath)
      : provisionalPath_(std::move(provisionalPath)) {}

  // Takes the next piece of the command's standard output.
  void Take(std::span<const char> data);

  // The header says the dump file was created by this command.
  bool Created() const { return created_; }
  // The header says a file of that name was there already.
  bool Taken() const { return taken_; }
  // The decoded dump, when the header named a format and a digest that can be read.
  std::optional<simply_ssh::InflatedFile>& Inflated() { return inflated_; }

  // The longest header line read; a longer first line is no header.
  static constexpr std::size_t kMaxHeader = 64;

 private:
  // Reads the header line "sitepull-dump FORMAT DIGEST" or "sitepull-dump taken".
  void ReadHeader();

  std::string provisionalPath_;
  std::string header_;  // the first line, as far as it came
  bool headerDone_ = false;
  bool created_ = false;
  bool taken_ = false;
  std::optional<simply_ssh::InflatedFile> inflated_;
};

}  // namespace driver
