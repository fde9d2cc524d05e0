// The decoders against the real gzip and zstd tools, run here as the server runs them
// ("gzip -1 -c", "zstd -q -3 -c", reading a pipe), on an empty input, a 5 MiB SQL dump and random
// bytes (which both tools store as they are, so that only a checksum can catch a changed byte).
#include "platform/inflate/inflate.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/compressed.h"
#include "tests/support/shell.h"

namespace platform::inflate {
namespace {

// As a size of the input pieces: all of it at once; as an output size: more than any sample.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kLargestOutput = 8 << 20;

using test_support::AllFormats;

std::string Name(Format format) { return test_support::FormatName(format); }

std::string SizeText(std::size_t size) { return size == kWhole ? "all" : std::to_string(size); }

// `data` compressed by `command`, fed to it through a pipe as mysqldump's output would be.
std::string Compress(const std::string& command, std::string_view data) {
  int status = 0;
  std::string out = test_support::Filter(command, data, &status);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// A text and its streams in every format, made by the format's sample command.
struct Sample {
  std::string original;
  std::map<Format, std::string> compressed;
  const std::string& Compressed(Format format) const { return compressed.at(format); }
};

Sample MakeSample(std::string original) {
  Sample sample{std::move(original), {}};
  for (const FormatRow& row : Formats()) {
    sample.compressed[row.format] = test_support::Compressed(sample.original, row.format);
  }
  return sample;
}

// mysqldump-like lines of pseudo-random rows, at least `size` bytes.
std::string SqlText(std::size_t size) {
  std::mt19937 random(7);
  std::string text =
      "-- MariaDB dump 10.19\n\nCREATE TABLE `orders` (\n  `id` int NOT NULL,\n"
      "  `customer` varchar(64),\n  `placed` date,\n  `total` decimal(10,2)\n);\n";
  for (int id = 1; text.size() < size; ++id) {
    text += "INSERT INTO `orders` VALUES (" + std::to_string(id) + ",'customer-" +
            std::to_string(random() % 5000) + "','2024-" + std::to_string(1 + random() % 12) + "-" +
            std::to_string(1 + random() % 28) + "'," + std::to_string(random() % 100000) + "." +
            std::to_string(random() % 100) + ");\n";
  }
  return text;
}

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(11);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

const Sample& Empty() {
  static const Sample sample = MakeSample("");
  return sample;
}
const Sample& Dump() {
  static const Sample sample = MakeSample(SqlText(5 << 20));
  return sample;
}
const Sample& SmallDump() {
  static const Sample sample = MakeSample(SqlText(200 << 10));
  return sample;
}
const Sample& Random() {
  static const Sample sample = MakeSample(RandomBytes(300 << 10));
  return sample;
}

struct Outcome {
  std::string output;
  std::string error;  // the first failure's text, empty when none came
  bool ended = false;
};

// Feeds `data` in pieces of `inChunk` bytes into output buffers of `outChunk` bytes, as the
// caller will, then flushes with empty input. Checks on every call that the decoder writes no
// more than it was given room for and never stalls, and that a failure sticks.
Outcome DecodeAll(Format format, std::string_view data, std::size_t inChunk, std::size_t outChunk) {
  Outcome outcome;
  auto decoder = Decoder::Create(format);
  if (!decoder) {
    outcome.error = decoder.error().Text();
    return outcome;
  }
  std::vector<std::byte> buffer(std::min(outChunk, kLargestOutput));
  auto call = [&](std::span<const std::byte>& input) -> std::size_t {
    std::size_t before = input.size();
    auto written = (*decoder)->Decode(input, buffer);
    if (!written) {
      outcome.error = written.error().Text();
      auto again = (*decoder)->Decode(input, buffer);
      EXPECT_EQ(again ? "success" : again.error().Text(), outcome.error) << "the call after";
      return 0;
    }
    EXPECT_LE(*written, buffer.size());
    outcome.output.append(reinterpret_cast<const char*>(buffer.data()), *written);
    if (*written == 0 && before != 0 && input.size() == before) {
      ADD_FAILURE() << "a call with " << before << " bytes of input took and wrote nothing";
      outcome.error = "stalled";
    }
    return *written;
  };
  auto bytes = std::as_bytes(std::span(data.data(), data.size()));
  for (std::size_t at = 0; at < bytes.size() && outcome.error.empty();) {
    std::span<const std::byte> input = bytes.subspan(at, std::min(inChunk, bytes.size() - at));
    at += input.size();
    while (!input.empty() && outcome.error.empty()) call(input);
  }
  std::span<const std::byte> none;
  while (outcome.error.empty() && call(none) > 0) {
  }
  outcome.ended = (*decoder)->Ended();
  return outcome;
}

// "" when equal, else where they first differ.
std::string Difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         "; they differ from byte " + std::to_string(at);
}

bool IsPrefix(const std::string& start, const std::string& whole) {
  return start.size() <= whole.size() && whole.compare(0, start.size(), start) == 0;
}

// Every row names its own format, stands where RowOf finds it, and describes what its sample
// command writes: streams that start with its magic bytes and that its decoder reads.
TEST(InflateFormats, EveryRowDescribesItsFormat) {
  ASSERT_FALSE(Formats().empty());
  for (const FormatRow& row : Formats()) {
    const std::string name(row.name);
    EXPECT_EQ(&RowOf(row.format), &row) << name;
    EXPECT_EQ(FormatNamed(row.name), row.format) << name;
    EXPECT_FALSE(row.magic.empty()) << name;
    for (const Sample* sample : {&Empty(), &SmallDump()}) {
      const std::string& stream = sample->Compressed(row.format);
      EXPECT_TRUE(stream.starts_with(row.magic)) << name;
      auto decoder = row.createDecoder();
      ASSERT_TRUE(decoder) << name << ": " << decoder.error();
      Outcome outcome = DecodeAll(row.format, stream, kWhole, kWhole);
      EXPECT_EQ(outcome.error, "") << name;
      EXPECT_EQ(Difference(outcome.output, sample->original), "") << name;
      EXPECT_TRUE(outcome.ended) << name;
    }
    // Its decoder's errors carry its name.
    Outcome garbage = DecodeAll(row.format, "garbage\n", kWhole, kWhole);
    EXPECT_TRUE(garbage.error.starts_with(name + ": ")) << name << ": " << garbage.error;
  }
}

TEST(InflateFormatNamed, Table) {
  struct Case {
    std::string_view name;
    std::optional<Format> want;
  } cases[] = {
      {"gzip", Format::kGzip}, {"zstd", Format::kZstd}, {"", std::nullopt},
      {"GZIP", std::nullopt},  {"gz", std::nullopt},    {"zst", std::nullopt},
      {"gzip ", std::nullopt}, {"none", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNamed(c.name), c.want) << '"' << c.name << '"';
}

TEST(InflateDecoder, RoundTripsWhateverTheChunks) {
  struct Sizes {
    std::size_t in;
    std::size_t out;
  } sizes[] = {{1, 1},          {1, 32 << 10}, {7, 7},      {7, 4096},
               {4096, 1},       {4096, 4096},  {kWhole, 1}, {256 << 10, 32 << 10},
               {kWhole, kWhole}};
  struct Data {
    const char* name;
    const Sample& sample;
  } data[] = {{"empty", Empty()}, {"SQL dump", Dump()}, {"random", Random()}};
  for (Format format : AllFormats()) {
    for (const Data& d : data) {
      for (const Sizes& s : sizes) {
        Outcome outcome = DecodeAll(format, d.sample.Compressed(format), s.in, s.out);
        std::string where = std::string(Name(format)) + " " + d.name + ", input pieces of " +
                            SizeText(s.in) + ", output of " + SizeText(s.out);
        EXPECT_EQ(outcome.error, "") << where;
        EXPECT_EQ(Difference(outcome.output, d.sample.original), "") << where;
        EXPECT_TRUE(outcome.ended) << where;
      }
    }
  }
}

// pzstd puts a skippable frame before each frame it writes (the length of that frame); zstd -d
// skips them, and so does the decoder.
TEST(InflateDecoder, SkippableFramesOfPzstd) {
  std::string stream = Compress("pzstd -q -3 -p 2 -c", Dump().original);
  ASSERT_EQ(stream.substr(1, 3), "\x2a\x4d\x18") << "pzstd wrote no skippable frame";
  for (auto [in, out] :
       {std::pair<std::size_t, std::size_t>{kWhole, 32 << 10}, {1, 7}, {3, 4096}}) {
    Outcome outcome = DecodeAll(Format::kZstd, stream, in, out);
    std::string where = "pieces of " + SizeText(in) + ", output of " + SizeText(out);
    EXPECT_EQ(outcome.error, "") << where;
    EXPECT_EQ(Difference(outcome.output, Dump().original), "") << where;
    EXPECT_TRUE(outcome.ended) << where;
  }
}

// gunzip and zstd -d accept several members or frames one after the other; so do the decoders,
// and a stream that stops inside the next one has not ended.
TEST(InflateDecoder, ConcatenatedMembers) {
  struct Case {
    const char* name;
    std::vector<const Sample*> members;
    std::size_t headOfNext;  // bytes of one more member that follow
    std::size_t in;
    std::size_t out;
  } cases[] = {
      {"two", {&SmallDump(), &Random()}, 0, kWhole, kWhole},
      {"two in small pieces", {&SmallDump(), &Random()}, 0, 7, 5},
      {"an empty one between", {&Random(), &Empty(), &SmallDump()}, 0, 4096, 4096},
      {"three empty ones", {&Empty(), &Empty(), &Empty()}, 0, 1, 1},
      {"one and a byte of the next", {&SmallDump()}, 1, kWhole, kWhole},
      {"one and the header of the next", {&SmallDump()}, 10, 1, 1},
      {"one and most of the next", {&SmallDump()}, 1000, kWhole, 4096},
  };
  for (Format format : AllFormats()) {
    for (const Case& c : cases) {
      std::string stream;
      std::string want;
      for (const Sample* member : c.members) {
        stream += member->Compressed(format);
        want += member->original;
      }
      stream += Random().Compressed(format).substr(0, c.headOfNext);
      Outcome outcome = DecodeAll(format, stream, c.in, c.out);
      std::string where = std::string(Name(format)) + ": " + c.name;
      EXPECT_EQ(outcome.error, "") << where;
      if (c.headOfNext == 0) {
        EXPECT_EQ(Difference(outcome.output, want), "") << where;
        EXPECT_TRUE(outcome.ended) << where;
      } else {
        // What came out of the next member so far is genuine.
        EXPECT_TRUE(IsPrefix(outcome.output, want + Random().original)) << where;
        EXPECT_GE(outcome.output.size(), want.size()) << where;
        EXPECT_FALSE(outcome.ended) << where;
      }
    }
  }
}

// A stream cut anywhere is not an error (more might come) and has not ended. What came out of it
// is the original's start, and the same start whatever the pieces: small output buffers leave
// nothing behind once the decoder is called with no input.
TEST(InflateDecoder, CutStreamHasNotEnded) {
  struct Data {
    const char* name;
    const Sample& sample;
  } data[] = {{"empty", Empty()}, {"SQL dump", SmallDump()}, {"random", Random()}};
  for (Format format : AllFormats()) {
    for (const Data& d : data) {
      const std::string& full = d.sample.Compressed(format);
      std::size_t size = full.size();
      for (std::size_t cut :
           {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{9}, std::size_t{10},
            size / 2, size - 9, size - 8, size - 5, size - 4, size - 1}) {
        if (cut >= size) continue;
        std::string_view stream = std::string_view(full).substr(0, cut);
        std::string where = std::string(Name(format)) + " " + d.name + " cut to " +
                            std::to_string(cut) + " of " + std::to_string(size) + " bytes";
        Outcome whole = DecodeAll(format, stream, kWhole, kWhole);
        EXPECT_EQ(whole.error, "") << where;
        EXPECT_FALSE(whole.ended) << where;
        EXPECT_TRUE(IsPrefix(whole.output, d.sample.original)) << where;
        Outcome pieces = DecodeAll(format, stream, 7, 3);
        EXPECT_EQ(pieces.error, "") << where << ", in pieces";
        EXPECT_FALSE(pieces.ended) << where << ", in pieces";
        EXPECT_EQ(Difference(pieces.output, whole.output), "") << where << ", in pieces";
      }
    }
  }
}

// One changed byte. Where the text of the failure is known it is checked whole; elsewhere the
// stream must fail or stay unended, never end with other bytes than the original's.
TEST(InflateDecoder, ChangedByteIsCaught) {
  constexpr std::size_t kMiddle = kWhole;
  struct Case {
    Format format;
    const char* name;
    const Sample& sample;
    std::size_t fromEnd;  // which byte, counted back from the end; kMiddle for the middle one
    std::string error;    // "" for any failure or an unended stream
  } cases[] = {
      {Format::kGzip, "random, stored data", Random(), kMiddle, "gzip: incorrect data check"},
      {Format::kGzip, "SQL dump, compressed data", SmallDump(), kMiddle, ""},
      {Format::kGzip, "empty, CRC-32", Empty(), 8, "gzip: incorrect data check"},
      {Format::kGzip, "random, CRC-32", Random(), 8, "gzip: incorrect data check"},
      {Format::kGzip, "SQL dump, CRC-32", SmallDump(), 5, "gzip: incorrect data check"},
      {Format::kGzip, "random, length", Random(), 4, "gzip: incorrect length check"},
      {Format::kGzip, "SQL dump, length", SmallDump(), 1, "gzip: incorrect length check"},
      {Format::kZstd, "random, raw blocks", Random(), kMiddle,
       "zstd: Restored data doesn't match checksum"},
      {Format::kZstd, "SQL dump, compressed blocks", SmallDump(), kMiddle, ""},
      {Format::kZstd, "empty, checksum", Empty(), 4, "zstd: Restored data doesn't match checksum"},
      // The empty frame states its size, 0, in its sixth byte.
      {Format::kZstd, "empty, stated size", Empty(), 8, "zstd: Data corruption detected"},
      {Format::kZstd, "random, checksum", Random(), 1,
       "zstd: Restored data doesn't match checksum"},
      {Format::kZstd, "SQL dump, checksum", SmallDump(), 3,
       "zstd: Restored data doesn't match checksum"},
  };
  for (const Case& c : cases) {
    std::string stream = c.sample.Compressed(c.format);
    std::size_t at = c.fromEnd == kMiddle ? stream.size() / 2 : stream.size() - c.fromEnd;
    stream[at] = static_cast<char>(stream[at] ^ 0x20);
    for (std::size_t in : {kWhole, std::size_t{7}}) {
      Outcome outcome = DecodeAll(c.format, stream, in, 4096);
      std::string where = std::string(Name(c.format)) + " " + c.name + ", byte " +
                          std::to_string(at) + " of " + std::to_string(stream.size()) +
                          ", pieces of " + SizeText(in);
      if (!c.error.empty()) {
        EXPECT_EQ(outcome.error, c.error) << where;
      } else if (outcome.error.empty() && outcome.ended) {
        EXPECT_EQ(Difference(outcome.output, c.sample.original), "") << where << " ended";
      }
    }
  }
}

// Frames no zstd tool writes, found by fuzz_inflate: libzstd judged each of them by how the input
// was cut. The decoder gives one outcome for every cut.
TEST(InflateDecoder, MalformedFramesJudgedAlikeInAnyPieces) {
  struct Case {
    const char* name;
    std::string stream;
    std::string error;
  } cases[] = {
      {"the empty frame with a compressed block of no bytes",
       std::string("\x28\xb5\x2f\xfd\x24\x00\x05\x00\x00\x99\xe9\xd8\x51", 13), ""},
      {"the empty frame stating 32 bytes",
       std::string("\x28\xb5\x2f\xfd\x24\x20\x01\x00\x00\x99\xe9\xd8\x51", 13),
       "zstd: Data corruption detected"},
      {"the start of a skippable frame", "\x5b\x2a", ""},
      {"the magic number of zstd 0.5", "\x25\xb5\x2f\xfd" + std::string(32, '\xff'),
       "zstd: Unknown frame descriptor"},
      {"a byte of the magic number, then that of zstd 0.6",
       std::string("\x28\x26\xb5\x2f\xfd\x00\xb5\x51", 8), "zstd: Unknown frame descriptor"},
  };
  for (const Case& c : cases) {
    Outcome whole = DecodeAll(Format::kZstd, c.stream, kWhole, kWhole);
    EXPECT_EQ(whole.error, c.error) << c.name;
    for (auto [in, out] : {std::pair<std::size_t, std::size_t>{1, 1}, {3, 7}}) {
      Outcome pieces = DecodeAll(Format::kZstd, c.stream, in, out);
      std::string where = std::string(c.name) + ", pieces of " + SizeText(in);
      EXPECT_EQ(pieces.error, whole.error) << where;
      EXPECT_EQ(pieces.output, whole.output) << where;
      EXPECT_EQ(pieces.ended, whole.ended) << where;
    }
  }
}

TEST(InflateDecoder, BytesAfterTheEndAreAnError) {
  struct Case {
    const char* name;
    std::string suffix;  // or, when empty, a whole stream of the other format
    std::map<Format, std::string> errors;
  } cases[] = {
      {"text",
       "garbage\n",
       {{Format::kGzip, "gzip: incorrect header check"},
        {Format::kZstd, "zstd: Unknown frame descriptor"}}},
      {"zero bytes",
       std::string(8, '\0'),
       {{Format::kGzip, "gzip: incorrect header check"},
        {Format::kZstd, "zstd: Unknown frame descriptor"}}},
      {"a bad method after the gzip magic",
       std::string(RowOf(Format::kGzip).magic) + "\x07" + std::string(17, '\0'),
       {{Format::kGzip, "gzip: unknown compression method"},
        {Format::kZstd, "zstd: Unknown frame descriptor"}}},
      {"the other format",
       "",
       {{Format::kGzip, "gzip: incorrect header check"},
        {Format::kZstd, "zstd: Unknown frame descriptor"}}},
  };
  for (Format format : AllFormats()) {
    for (const Case& c : cases) {
      std::string suffix =
          c.suffix.empty() ? Random().Compressed(test_support::OtherFormat(format)) : c.suffix;
      for (std::size_t in : {kWhole, std::size_t{1}}) {
        Outcome outcome = DecodeAll(format, SmallDump().Compressed(format) + suffix, in, 4096);
        std::string where =
            std::string(Name(format)) + ": " + c.name + ", pieces of " + SizeText(in);
        ASSERT_TRUE(c.errors.contains(format)) << where << ": no error given for the format";
        EXPECT_EQ(outcome.error, c.errors.at(format)) << where;
        EXPECT_FALSE(outcome.ended) << where;
        // Everything before the bad bytes came out, however the input was cut.
        EXPECT_EQ(Difference(outcome.output, SmallDump().original), "") << where;
      }
    }
  }
}

}  // namespace
}  // namespace platform::inflate
