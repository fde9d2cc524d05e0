#include "platform/inflate/inflate.h"

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace platform::inflate {
namespace {

// The largest zstd window accepted: 128 MiB, the zstd tool's own limit without --memory.
// `zstd -3` writes 2 MiB windows.
constexpr int kZstdWindowLogMax = 27;

// What one library call did.
struct Step {
  std::size_t consumed = 0;
  std::size_t produced = 0;
};

// The loop both formats share: library steps until `output` is full, or the input is used up and
// nothing is held back, or a step moves nothing. A failure sticks; the bytes a call wrote before
// it are returned first and the next call reports it, so that what comes out before a failure
// does not depend on how the input was cut.
class StepDecoder : public Decoder {
 public:
  Result<std::size_t> Decode(std::span<const std::byte>& input, std::span<std::byte> output) final {
    if (failure_) return Fail(*failure_);
    std::size_t written = 0;
    while (written < output.size() && (!input.empty() || HoldsOutput())) {
      Result<Step> step = Run(input, output.subspan(written));
      if (!step) {
        failure_ = step.error();
        if (written > 0) return written;
        return Fail(*failure_);
      }
      input = input.subspan(step->consumed);
      written += step->produced;
      if (step->consumed == 0 && step->produced == 0) break;
    }
    return written;
  }

 protected:
  // One library call: takes from the front of `input`, writes to the front of `output`.
  virtual Result<Step> Run(std::span<const std::byte> input, std::span<std::byte> output) = 0;
  // Whether decoded bytes may wait inside the library for room in the output.
  virtual bool HoldsOutput() const = 0;
  bool Failed() const { return failure_.has_value(); }

 private:
  std::optional<Error> failure_;
};

std::string ZlibText(const z_stream& stream, int code) {
  return std::string("gzip: ") + (stream.msg != nullptr ? stream.msg : zError(code));
}

class GzipDecoder final : public StepDecoder {
 public:
  // zlib keeps a pointer to the stream: the decoder stays where it was made.
  static Result<std::unique_ptr<Decoder>> Create() {
    auto decoder = std::unique_ptr<GzipDecoder>(new GzipDecoder());
    // 16 + the largest window: a gzip header and trailer around the deflate data, nothing else.
    int code = inflateInit2(&decoder->stream_, 16 + MAX_WBITS);
    if (code != Z_OK) return Fail(ZlibText(decoder->stream_, code));
    decoder->initialised_ = true;
    return decoder;
  }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder() override {
    if (initialised_) inflateEnd(&stream_);
  }

  bool Ended() const override { return memberEnded_ && !Failed(); }

 protected:
  Result<Step> Run(std::span<const std::byte> input, std::span<std::byte> output) override {
    if (memberEnded_) {
      // More bytes after a member's end: they must be a whole member of their own.
      int code = inflateReset(&stream_);
      if (code != Z_OK) return Fail(ZlibText(stream_, code));
      memberEnded_ = false;
    }
    // zlib's counts are 32 bits wide; a shorter step is still a step.
    constexpr std::size_t kMaxStep = 1u << 30;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input.data()));
    stream_.avail_in = static_cast<uInt>(std::min(input.size(), kMaxStep));
    stream_.next_out = reinterpret_cast<Bytef*>(output.data());
    stream_.avail_out = static_cast<uInt>(std::min(output.size(), kMaxStep));
    uInt inBefore = stream_.avail_in;
    uInt outBefore = stream_.avail_out;
    int code = ::inflate(&stream_, Z_NO_FLUSH);
    Step step{inBefore - stream_.avail_in, outBefore - stream_.avail_out};
    switch (code) {
      case Z_OK:
      case Z_BUF_ERROR:  // no progress was possible: more input is needed
        return step;
      case Z_STREAM_END:  // the trailer's CRC-32 and length matched
        memberEnded_ = true;
        return step;
      case Z_NEED_DICT:  // not possible in a gzip member, which has no dictionary field
        return Fail("gzip: a preset dictionary is asked for");
      default:
        return Fail(ZlibText(stream_, code));
    }
  }
  // Until a member's end, zlib may hold the rest of a block for room in the output.
  bool HoldsOutput() const override { return !memberEnded_; }

 private:
  GzipDecoder() = default;

  z_stream stream_{};
  bool initialised_ = false;
  bool memberEnded_ = false;
};

std::string ZstdText(std::size_t code) { return std::string("zstd: ") + ZSTD_getErrorName(code); }
std::string ZstdText(ZSTD_ErrorCode code) {
  return std::string("zstd: ") + ZSTD_getErrorString(code);
}

class ZstdDecoder final : public StepDecoder {
 public:
  static Result<std::unique_ptr<Decoder>> Create() {
    auto decoder = std::unique_ptr<ZstdDecoder>(new ZstdDecoder(ZSTD_createDStream()));
    if (decoder->stream_ == nullptr) return Fail("zstd: cannot allocate a decoder");
    std::size_t code = ZSTD_initDStream(decoder->stream_);
    if (ZSTD_isError(code)) return Fail(ZstdText(code));
    code = ZSTD_DCtx_setParameter(decoder->stream_, ZSTD_d_windowLogMax, kZstdWindowLogMax);
    if (ZSTD_isError(code)) return Fail(ZstdText(code));
    return decoder;
  }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

  bool Ended() const override { return frameEnded_ && !Failed(); }

 protected:
  Result<Step> Run(std::span<const std::byte> input, std::span<std::byte> output) override {
    // A frame's header goes in a byte at a time, so that the library judges a frame alike
    // however the input is cut. Given a whole frame in one call, libzstd decodes it by another
    // path, which judges some malformed frames unlike its streaming path. And when a header turns
    // out wrong, it looks for the 0.x formats of 2015-2016 (as Debian builds it) at the start of
    // that call's input; with a byte at a time it never finds one, and each byte of a header's
    // magic number is held to the current formats'.
    if (headLength_ < head_.size()) input = input.first(std::min<std::size_t>(input.size(), 1));
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    ZSTD_outBuffer out{output.data(), output.size(), 0};
    // A call stops at a frame's end; the next one starts on the next frame.
    std::size_t code = ZSTD_decompressStream(stream_, &out, &in);
    if (ZSTD_isError(code)) return Fail(ZstdText(code));
    std::size_t kept = std::min(in.pos, head_.size() - headLength_);
    std::copy_n(reinterpret_cast<const unsigned char*>(input.data()), kept,
                head_.begin() + headLength_);
    headLength_ += kept;
    frameOutput_ += out.pos;
    // 0: the frame is complete, its checksum (when it has one) matched and all of it is out.
    frameEnded_ = code == 0;
    if (frameEnded_) {
      // libzstd's streaming path compares a frame's stated size with its content only when the
      // frame's last block holds data; it is compared here for every frame.
      unsigned long long stated = ZSTD_getFrameContentSize(head_.data(), headLength_);
      if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != frameOutput_) {
        return Fail(ZstdText(ZSTD_error_corruption_detected));
      }
      headLength_ = 0;
      frameOutput_ = 0;
    }
    // A full output may leave decoded bytes inside; a call with no input would flush them.
    // Calls with no input that cannot move anything are avoided: libzstd counts them and fails
    // after a few.
    outputHeld_ = code != 0 && out.pos == out.size;
    return Step{in.pos, out.pos};
  }
  bool HoldsOutput() const override { return outputHeld_; }

 private:
  explicit ZstdDecoder(ZSTD_DStream* stream) : stream_(stream) {}

  ZSTD_DStream* stream_;
  // The current frame's first bytes as the library took them: its whole header, at most 18.
  std::array<unsigned char, 18> head_{};
  std::size_t headLength_ = 0;
  unsigned long long frameOutput_ = 0;
  bool frameEnded_ = false;
  bool outputHeld_ = false;
};

constexpr std::array<FormatRow, 2> kFormatRows = {{
    {Format::kGzip, "gzip", "\x1f\x8b", "gzip -1 -c", &GzipDecoder::Create},
    {Format::kZstd, "zstd", "\x28\xb5\x2f\xfd", "zstd -q -3 -c", &ZstdDecoder::Create},
}};

// Each row stands at the position of its format, so that RowOf is an index.
static_assert([] {
  for (std::size_t i = 0; i < kFormatRows.size(); ++i) {
    if (static_cast<std::size_t>(kFormatRows[i].format) != i) return false;
  }
  return true;
}());

}  // namespace

std::span<const FormatRow> Formats() { return kFormatRows; }

// A format without a row is a programming error that at() stops at.
const FormatRow& RowOf(Format format) { return kFormatRows.at(static_cast<std::size_t>(format)); }

std::optional<Format> FormatNamed(std::string_view name) {
  for (const FormatRow& row : Formats()) {
    if (row.name == name) return row.format;
  }
  return std::nullopt;
}

Result<std::unique_ptr<Decoder>> Decoder::Create(Format format) {
  return RowOf(format).createDecoder();
}

}  // namespace platform::inflate
