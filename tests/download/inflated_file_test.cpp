// A compressed dump decoded into a local file as it arrives: streams from the gzip and zstd
// tools themselves, in pieces of any size, ending with the trailer line that holds the digest
// the server's sha256sum or cksum gave; the file that appears under its final name only when the
// decoded bytes are exactly the expected ones, with the progress and completion lines of a
// download; and everything refused (a wrong digest, no trailer, a bomb) leaving nothing behind and
// an earlier copy as it was.
#include "download/inflated_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/compressed.h"
#include "tests/support/digest_line.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"

namespace simply_ssh {
namespace {

namespace fs = std::filesystem;
using platform::digest::Kind;
using platform::inflate::Format;

using test_support::ReadFile;

constexpr const char* kTag = "sitepull-digest";

using test_support::AllFormats;
using test_support::Compressed;

// The trailer line for `content` as the tools print its digest.
std::string Trailer(const std::string& content, Kind kind) {
  return test_support::DigestLine(content, kind == Kind::kSha256 ? "sha256" : "cksum");
}

// What the dump command sends for `content`: the content compressed, then its trailer compressed
// apart (a second member or frame).
std::string Stream(const std::string& content, Format format, Kind kind = Kind::kSha256) {
  return Compressed(content, format) + Compressed(Trailer(content, kind), format);
}

class InflatedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(scratch_.Path()) / "out";
    fs::create_directories(dir_);
    for (int i = 0; i < 60000; ++i) dump_ += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  }

  // Decodes `compressed`, handed over in pieces of `step` bytes, into a file made beside
  // dir_/provisional.sql, then finishes it as dir_/copy.sql; what it printed goes to `printed`.
  platform::Result<bool> Inflate(const std::string& compressed, Format format,
                                 std::int64_t expected, std::string* printed = nullptr,
                                 std::size_t step = 100000, Kind kind = Kind::kSha256) {
    auto file = InflatedFile::Create(format, {kTag, kind}, (dir_ / "provisional.sql").string());
    if (!file) return ErrorOf(file);
    for (std::size_t at = 0; at < compressed.size(); at += step) {
      file->Append(
          std::span<const char>(compressed).subspan(at, std::min(step, compressed.size() - at)));
    }
    test_support::StdoutCapture capture;
    auto result = file->Finish(expected, (dir_ / "copy.sql").string());
    std::string text = capture.Finish();
    if (printed != nullptr) *printed = text;
    return result;
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  test_support::TempDir scratch_{"inflate-file"};
  fs::path dir_;
  std::string dump_;
};

TEST_F(InflatedFileTest, BothFormatsDecodeToTheDumpWithTheLinesOfADownload) {
  for (Format format : AllFormats()) {
    for (std::size_t step : {std::size_t{1} << 20, std::size_t{1000}, std::size_t{1}}) {
      std::string printed;
      auto written = Inflate(Stream(dump_, format), format, static_cast<std::int64_t>(dump_.size()),
                             &printed, step);
      ASSERT_TRUE(written) << written.error().Text();
      EXPECT_TRUE(*written);
      EXPECT_EQ(ReadFile(dir_ / "copy.sql"), dump_);
      EXPECT_EQ(printed, "\r100.00% téléchargé...\nTéléchargement terminé: " +
                             (dir_ / "copy.sql").string() + "\n");
      EXPECT_EQ(Entries(), std::vector<std::string>{"copy.sql"});
    }
  }
  // Both digests; contents shorter than what is held back for the trailer, and empty.
  for (Kind kind : {Kind::kSha256, Kind::kCksum}) {
    for (const std::string& content : {dump_, std::string("x"), std::string()}) {
      auto written = Inflate(Stream(content, Format::kZstd, kind), Format::kZstd,
                             static_cast<std::int64_t>(content.size()), nullptr, 7, kind);
      ASSERT_TRUE(written) << written.error().Text();
      EXPECT_TRUE(*written) << content.size();
      EXPECT_EQ(ReadFile(dir_ / "copy.sql"), content);
    }
  }
}

// Refused data leaves the earlier copy as it was and nothing else behind.
TEST_F(InflatedFileTest, DataThatIsNotTheDumpIsRefused) {
  const auto size = static_cast<std::int64_t>(dump_.size());
  for (Format format : AllFormats()) {
    const std::string good = Stream(dump_, format);
    const std::string content = Compressed(dump_, format);
    std::string flipped = good;
    flipped[content.size() / 2] ^= 0x10;
    std::string trailer = good;
    trailer[content.size() - 2] ^= 0x01;
    // A compressor that changes one byte and keeps the size: the stream is sound, the digest
    // tells.
    std::string changed = dump_;
    changed[changed.size() / 2] ^= 0x01;
    struct Case {
      std::string name, data;
      std::int64_t expected;
    } cases[] = {
        {"a byte flipped in the middle", flipped, size},
        {"a byte flipped in the format's own trailer", trailer, size},
        {"cut short", good.substr(0, good.size() / 3), size},
        {"cut in the digest's line", good.substr(0, good.size() - 1), size},
        {"nothing", "", size},
        {"not compressed", dump_ + Trailer(dump_, Kind::kSha256), size},
        {"a byte more than the remote file", Stream(dump_ + "x", format), size},
        {"a byte less than the remote file", good, size + 1},
        {"the other format", Stream(dump_, test_support::OtherFormat(format)), size},
        {"one byte changed, the size kept",
         Compressed(changed, format) + Compressed(Trailer(dump_, Kind::kSha256), format), size},
        {"no digest", content, size},
        {"the digest of another kind",
         Compressed(dump_, format) + Compressed(Trailer(dump_, Kind::kCksum), format), size},
        {"a digest line that is not the last",
         Compressed(dump_, format) + Compressed(Trailer(dump_, Kind::kSha256) + "x", format), size},
    };
    for (const Case& c : cases) {
      std::ofstream(dir_ / "copy.sql", std::ios::binary) << "earlier copy";
      std::string printed;
      auto written = Inflate(c.data, format, c.expected, &printed);
      ASSERT_TRUE(written) << c.name << ": " << written.error().Text();
      EXPECT_FALSE(*written) << c.name;
      EXPECT_EQ(printed, "") << c.name;
      EXPECT_EQ(ReadFile(dir_ / "copy.sql"), "earlier copy") << c.name;
      EXPECT_EQ(Entries(), std::vector<std::string>{"copy.sql"}) << c.name;
    }
  }
}

// An earlier copy is replaced and keeps its permission bits; a target that cannot take the
// file refuses it, so that the download that follows reports why.
TEST_F(InflatedFileTest, TheFinalTarget) {
  const auto size = static_cast<std::int64_t>(dump_.size());
  const std::string compressed = Stream(dump_, Format::kZstd);
  std::ofstream(dir_ / "copy.sql", std::ios::binary) << "earlier copy";
  ::chmod((dir_ / "copy.sql").c_str(), 0640);
  auto written = Inflate(compressed, Format::kZstd, size);
  ASSERT_TRUE(written && *written);
  EXPECT_EQ(ReadFile(dir_ / "copy.sql"), dump_);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "copy.sql").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  fs::remove(dir_ / "copy.sql");
  fs::create_directories(dir_ / "copy.sql");
  written = Inflate(compressed, Format::kZstd, size);
  ASSERT_TRUE(written);
  EXPECT_FALSE(*written);
  EXPECT_EQ(Entries(), std::vector<std::string>{"copy.sql"});
}

// The directories that a file's creation made go again when it is dropped, those that were
// there stay.
TEST_F(InflatedFileTest, CreatedDirectoriesAreRemoved) {
  auto file =
      InflatedFile::Create(Format::kGzip, {kTag, Kind::kSha256}, (dir_ / "a/b/c.sql").string());
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b"));
  file->RemoveCreatedDirectories();
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_TRUE(fs::is_directory(dir_));

  std::ofstream(dir_ / "plain", std::ios::binary) << "x";
  auto blocked =
      InflatedFile::Create(Format::kGzip, {kTag, Kind::kSha256}, (dir_ / "plain/c.sql").string());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Text().rfind("mkdir ", 0), 0u) << blocked.error().Text();
}

// A stream that decodes into far more than it weighs stops as soon as it passes the bound, 200
// times what came plus 1 MiB, and its partial file goes at once: 1 GiB of zeros in 33 KB never
// takes 16 MiB of the disk. A stream that stays under the bound is decoded whole.
TEST_F(InflatedFileTest, BombsStopAtTheBound) {
  const std::string bomb = test_support::Shell("head -c 1073741824 /dev/zero | zstd -q -3 -c");
  ASSERT_LT(bomb.size(), 64u << 10);
  auto file =
      InflatedFile::Create(Format::kZstd, {kTag, Kind::kSha256}, (dir_ / "bomb.sql").string());
  ASSERT_TRUE(file) << file.error().Text();
  std::uintmax_t peak = 0;
  for (std::size_t at = 0; at < bomb.size() && !file->Failed(); at += 4096) {
    file->Append(
        std::span<const char>(bomb).subspan(at, std::min<std::size_t>(4096, bomb.size() - at)));
    for (const auto& entry : fs::directory_iterator(dir_)) {
      peak = std::max(peak, fs::file_size(entry.path()));
    }
  }
  EXPECT_TRUE(file->Failed());
  EXPECT_LT(peak, 16u << 20);
  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "the partial file is removed";
  EXPECT_LE(file->Size(),
            kMaxExpansion * static_cast<std::int64_t>(bomb.size()) + kExpansionAllowance);

  // Zeros that stay within the bound: 1 MiB of them, and dump text compressed as well as it goes.
  for (const std::string& content : {std::string(1 << 20, '\0'), dump_}) {
    auto written = Inflate(Stream(content, Format::kZstd), Format::kZstd,
                           static_cast<std::int64_t>(content.size()), nullptr, 1 << 20);
    ASSERT_TRUE(written) << written.error().Text();
    EXPECT_TRUE(*written) << content.size();
  }
}

}  // namespace
}  // namespace simply_ssh
