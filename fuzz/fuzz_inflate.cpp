// The decoders of every compressed format over any bytes. The first input byte picks the format
// (its value modulo the number of formats: bit 0 while there are two), the size of the input
// pieces (bits 1-3) and of the output buffer (bits 4-7); the rest is the stream.
// Besides memory safety, the harness checks what the caller relies on: a call writes no more than
// its buffer holds, a call with input takes or writes something, and the stream decodes the same
// when fed whole into a 256 KiB buffer: the same bytes, failure and end (or, where a failure came
// or a bomb was cut off, one output a start of the other).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/inflate/inflate.h"

namespace {

using platform::inflate::Decoder;
using platform::inflate::Format;
using platform::inflate::Formats;

// Enough output to see a stream through; a bomb is cut off here.
constexpr std::size_t kMaxOutput = 1 << 20;

struct Outcome {
  std::string output;
  bool failed = false;
  bool ended = false;
  bool cutOff = false;
};

Outcome Run(Format format, std::span<const std::byte> stream, std::size_t inChunk,
            std::size_t outChunk) {
  Outcome outcome;
  auto decoder = Decoder::Create(format);
  if (!decoder) std::abort();
  std::vector<std::byte> buffer(outChunk);
  // False once the stream failed or the output grew too long.
  auto call = [&](std::span<const std::byte>& input) {
    std::size_t before = input.size();
    auto written = (*decoder)->Decode(input, buffer);
    if (!written) {
      outcome.failed = true;
      return false;
    }
    if (*written > buffer.size() || input.size() > before) std::abort();
    if (before > 0 && *written == 0 && input.size() == before) std::abort();  // a stall
    outcome.output.append(reinterpret_cast<const char*>(buffer.data()), *written);
    if (outcome.output.size() > kMaxOutput) {
      outcome.cutOff = true;
      return false;
    }
    return *written > 0 || before > 0;
  };
  bool going = true;
  for (std::size_t at = 0; going && at < stream.size();) {
    std::span<const std::byte> input = stream.subspan(at, std::min(inChunk, stream.size() - at));
    at += input.size();
    while (going && !input.empty()) going = call(input);
  }
  std::span<const std::byte> none;
  while (going && call(none)) {
  }
  outcome.ended = (*decoder)->Ended();
  if (outcome.failed && outcome.ended) std::abort();
  return outcome;
}

bool IsPrefix(const std::string& start, const std::string& whole) {
  return start.size() <= whole.size() && whole.compare(0, start.size(), start) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t kInChunks[] = {1, 2, 3, 7, 64, 1000, 4096, SIZE_MAX};
  static constexpr std::size_t kOutChunks[] = {1,   2,    3,    5,    7,     16,    64,    100,
                                               512, 1000, 4096, 8191, 16384, 32768, 65536, 131072};
  Format format = Formats()[data[0] % Formats().size()].format;
  std::size_t inChunk = kInChunks[(data[0] >> 1) & 7];
  std::size_t outChunk = kOutChunks[data[0] >> 4];
  auto stream = std::as_bytes(std::span(data + 1, size - 1));

  Outcome pieces = Run(format, stream, inChunk, outChunk);
  Outcome whole = Run(format, stream, SIZE_MAX, 256 * 1024);
  if (pieces.cutOff || whole.cutOff || pieces.failed || whole.failed) {
    // Where one stopped early, the bytes both wrote agree.
    if (!IsPrefix(pieces.output, whole.output) && !IsPrefix(whole.output, pieces.output)) {
      std::abort();
    }
    if (!pieces.cutOff && !whole.cutOff && pieces.failed != whole.failed) std::abort();
    return 0;
  }
  if (pieces.output != whole.output || pieces.ended != whole.ended) std::abort();
  return 0;
}
