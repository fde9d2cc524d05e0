// Streaming decoders for the dumps a server compresses with `gzip -c` or `zstd -c`, in bounded
// memory (zlib's 32 KiB window; a zstd window of at most 128 MiB, the zstd tool's own limit), and
// the table of those formats that everything naming or making one reads (Formats()).
// Damaged data, a bad checksum or bytes after the end that are not a whole further member or frame
// fail with the format's name ("gzip: ", "zstd: ") and the library's text; the failure sticks to
// the decoder.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace platform::inflate {

enum class Format { kGzip, kZstd };

class Decoder {
 public:
  static Result<std::unique_ptr<Decoder>> Create(Format format);
  virtual ~Decoder() = default;

  // Decodes from the front of `input` into the front of `output`, advances `input` past the
  // bytes it took and returns how many it wrote. With input left and room in `output`, a call
  // takes or writes at least one byte; 0 means it needs more input (or the stream has ended and
  // no input is left). After the last input, call with an empty `input` until it returns 0 to
  // flush what is held back. Concatenated members (gzip) or frames (zstd) decode as one stream.
  // A call that meets a failure after writing returns what it wrote; the next call fails.
  virtual Result<std::size_t> Decode(std::span<const std::byte>& input,
                                     std::span<std::byte> output) = 0;

  // True when the bytes so far end exactly at the end of a member or frame whose checksums
  // matched, with all of its output returned. False after the last input means a cut stream.
  virtual bool Ended() const = 0;
};

// One row per compressed format. A new format is one row here and its decoder.
struct FormatRow {
  Format format;
  // Its name: the word for it in the header of a streamed dump ("sitepull-dump zstd sha256"),
  // and the start of its decoder's errors.
  std::string_view name;
  // The bytes that every member or frame of it starts with.
  std::string_view magic;
  // A command that writes it from its standard input, as the tests make their samples with the
  // tool the servers run: "gzip -1 -c".
  std::string_view sampleCommand;
  Result<std::unique_ptr<Decoder>> (*createDecoder)();
};

// Every format, in the order of Format.
std::span<const FormatRow> Formats();

const FormatRow& RowOf(Format format);

// The format whose name is `name` exactly ("gzip", "zstd"); nullopt for any other name.
std::optional<Format> FormatNamed(std::string_view name);

}  // namespace platform::inflate
