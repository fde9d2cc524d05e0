// A local file written from a compressed stream as the stream arrives: each piece is decoded
// (gzip or zstd) into the temporary file of a download beside a provisional name, which Finish
// renames to the final target once the stream has ended cleanly and its content is proven to be
// the server's file: the decoded stream ends with a trailer line that holds the digest of that
// file, and the content before it must have that digest and the size expected. Any trouble on
// the way (damaged data, a local failure, a stream that decodes into more than 200 times its
// size plus 1 MiB) only drops the file at once: the caller then downloads it in full. The
// directories its creation made can be removed again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "download/local_file.h"
#include "platform/digest/digest.h"
#include "platform/error.h"
#include "platform/inflate/inflate.h"

namespace simply_ssh {

// The last line of a decoded stream: "\n" TAG " " KIND " " DIGEST "\n", KIND being "sha256" or
// "cksum" and DIGEST the text the server's tool printed for its file ("4294967295 1048576" for
// cksum). What comes before it is the content.
struct DigestTrailer {
  std::string tag;
  platform::digest::Kind kind;
};

// The bound on what a stream may decode into: 200 times the compressed bytes received, plus
// 1 MiB.
inline constexpr std::int64_t kMaxExpansion = 200;
inline constexpr std::int64_t kExpansionAllowance = 1 << 20;

class InflatedFile {
 public:
  // Creates the directory of `provisionalPath` (with its parents) when missing and the temporary
  // file beside it. Errors: "mkdir PATH: ...", "open PATH: ...".
  static platform::Result<InflatedFile> Create(platform::inflate::Format format,
                                               DigestTrailer trailer,
                                               const std::string& provisionalPath);

  InflatedFile(InflatedFile&&) noexcept = default;
  InflatedFile& operator=(InflatedFile&&) noexcept = default;

  // Decodes `data` and writes what comes out (all but the last bytes, which may be the trailer).
  // After a failure the rest is ignored; a stream past the expansion bound fails, its partial
  // file removed at once.
  void Append(std::span<const char> data);
  bool Failed() const { return failed_; }
  std::int64_t Size() const { return size_; }

  // Renames the file to `finalPath` (in the same directory), after its progress line, and prints
  // the completion line. False, leaving nothing, when the stream failed, was cut short, has no
  // trailer, or its content has another digest than the trailer's or another size than
  // `expectedSize`, or the target cannot take it in its place; a failure of the rename itself is
  // an error: "write PATH: ...".
  platform::Result<bool> Finish(std::int64_t expectedSize, const std::string& finalPath);

  // Drops the file and removes the directories that Create made, deepest first, as far as they
  // are empty.
  void RemoveCreatedDirectories();

 private:
  InflatedFile() = default;
  // Drops the partial file and marks the stream failed; what follows is ignored.
  void Abandon();
  // Writes what was decoded but the last kHeldBack bytes so far, which wait in held_.
  bool Keep(std::span<const std::byte> decoded);
  // Writes `content` to the file and into the digest.
  bool Write(std::span<const std::byte> content);

  std::unique_ptr<platform::inflate::Decoder> decoder_;
  DigestTrailer trailer_;
  std::unique_ptr<platform::digest::Digest> digest_;
  std::optional<LocalFile> file_;
  std::vector<std::byte> buffer_;
  std::vector<std::byte> held_;  // the last bytes decoded, not yet written
  std::int64_t size_ = 0;        // content written
  std::int64_t compressed_ = 0;  // compressed bytes received
  std::int64_t decoded_ = 0;     // bytes decoded, the held ones included
  bool failed_ = false;
  std::vector<std::string> createdDirectories_;  // outermost first
};

}  // namespace simply_ssh
