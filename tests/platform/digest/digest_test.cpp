// The digests against the tools whose output they stand for: this machine's sha256sum and cksum
// over the same bytes, fed in one piece and in uneven pieces.
#include "platform/digest/digest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>

#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace platform::digest {
namespace {

using test_support::Quote;
using test_support::Shell;

// Hashes `bytes` in slices of `piece` bytes, the last one shorter when the length does not divide
// evenly. Empty input never reaches Update, so Text then reports on a digest that was fed nothing.
// `piece` must not be zero: `all` would stop shrinking and the loop would not end.
std::string Computed(Kind kind, const std::string& bytes, std::size_t piece) {
  auto digest = Digest::Create(kind);
  EXPECT_TRUE(digest);
  auto all = std::as_bytes(std::span(bytes));
  while (!all.empty()) {
    std::size_t n = std::min(piece, all.size());
    (*digest)->Update(all.first(n));
    all = all.subspan(n);
  }
  return (*digest)->Text();
}

TEST(Digest, AsTheToolsPrintIt) {
  test_support::TempDir scratch("sitepull-digest");
  const std::string file = scratch.Path() + "/bytes";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"one byte", "a"},
      {"a line", "-- MariaDB dump 10.19\n"},
      {"256 bytes, every value",
       [] {
         std::string all;
         for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
         return all;
       }()},
      {"a length of several bytes", test_support::PatternBytes((1 << 20) + 12345, 7)},
  };
  for (const Case& c : cases) {
    test_support::WriteFile(file, c.bytes);
    // Reading standard input, sha256sum prints "-" where the file name would stand; cut keeps the
    // hash alone.
    std::string sha = Shell("sha256sum < " + Quote(file) + " | cut -d' ' -f1");
    // With no file name to print, the whole line, checksum and length, is what Text must give.
    std::string crc = Shell("cksum < " + Quote(file));
    // These checks must come before pop_back, which is undefined on an empty string.
    ASSERT_FALSE(sha.empty()) << "sha256sum";
    ASSERT_FALSE(crc.empty()) << "cksum";
    sha.pop_back();  // the line feed
    crc.pop_back();
    // The first size takes every case in one piece. Pieces of 7 leave a remainder: 256 bytes make
    // 36 pieces and one of 4.
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{7}}) {
      EXPECT_EQ(Computed(Kind::kSha256, c.bytes, piece), sha)
          << c.name << " in pieces of " << piece;
      EXPECT_EQ(Computed(Kind::kCksum, c.bytes, piece), crc) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(Digest, KindsByName) {
  EXPECT_EQ(KindNamed("sha256"), Kind::kSha256);
  EXPECT_EQ(KindNamed("cksum"), Kind::kCksum);
  for (const char* other : {"", "none", "md5", "SHA256", "sha256 "}) {
    EXPECT_EQ(KindNamed(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace platform::digest
