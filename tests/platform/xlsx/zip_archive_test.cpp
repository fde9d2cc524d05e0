// The in-memory archive's bounds on inflation, against archives written by libzip at test time;
// one entry lies about its size, as a zip bomb does.
#include "platform/xlsx/zip_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace platform::xlsx {
namespace {

// An archive of deflated entries, written by libzip through a temporary file.
std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The X's are replaced in place by mkstemp, so the array must be writable, and every later step
  // uses the finished name.
  char path[] = "/tmp/xlsx-zip-XXXXXX";
  int fd = ::mkstemp(path);
  ::close(fd);
  int error = 0;
  // ZIP_TRUNCATE makes libzip ignore the empty file that mkstemp left and start a new archive.
  zip_t* archive = zip_open(path, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // the loop binds by reference: a copy of the pair would be gone by then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_file_add(archive, name.c_str(), source, 0);
  }
  // Nothing is compressed or written before this call, so the file can only be read back after it.
  zip_close(archive);
  Result<std::string> bytes = ReadWholeFile(path);
  ::unlink(path);
  return bytes ? *bytes : std::string();
}

// `bytes` with the inflated size that both headers of the first entry declare set to `size`.
std::string DeclareSize(std::string bytes, uint32_t size) {
  // Copies the four bytes of `size` in the machine's own order, which matches ZIP's little-endian
  // fields on a little-endian host. Only the first match is patched.
  auto patch = [&](std::string_view signature, size_t at) {
    size_t found = bytes.find(signature);
    if (found != std::string::npos) std::memcpy(&bytes[found + at], &size, sizeof size);
  };
  // The inflated size lies 22 bytes into a local header and 24 bytes into a central directory
  // header.
  patch(std::string_view("PK\x03\x04", 4), 22);
  patch(std::string_view("PK\x01\x02", 4), 24);
  return bytes;
}

// Joins the chunks that Read hands over. On an error the part already gathered is dropped.
Result<std::string> ReadAll(ZipArchive& archive, const std::string& name) {
  std::string content;
  Status read = archive.Read(name, [&](std::string_view chunk) {
    content += chunk;
    return Status{};
  });
  if (!read) return ErrorOf(read);
  return content;
}

constexpr ZipLimits kSmall{.perEntry = 1 << 20, .total = 2 << 20};

TEST(ZipArchiveTest, ReadsEntriesWithinTheLimits) {
  // Exactly 1048576 bytes, the largest entry that `perEntry` allows. The names in the cases differ
  // in letter case from the stored ones, so lookup has to ignore case.
  const std::string big(1 << 20, 'x');
  const std::string bytes = Archive({{"a.xml", big}, {"B.xml", "b"}});
  const struct {
    const char* name;
    size_t size;
  } cases[] = {{"a.xml", big.size()}, {"b.xml", 1}, {"A.XML", big.size()}};
  for (const auto& c : cases) {
    // A new archive for each case keeps the bytes of one case out of the total of the next.
    Result<ZipArchive> archive = ZipArchive::Open(bytes, kSmall);
    ASSERT_TRUE(archive.has_value()) << c.name << ": " << archive.error();
    Result<std::string> content = ReadAll(*archive, c.name);
    ASSERT_TRUE(content.has_value()) << c.name << ": " << content.error();
    EXPECT_EQ(content->size(), c.size) << c.name;
  }
}

TEST(ZipArchiveTest, RefusesWhatInflatesTooFar) {
  const std::string big((1 << 20) + 1, '\0');
  // Each part is 768 KiB and passes the entry limit. Two make 1.5 MiB, and the third brings the
  // sum to 2.25 MiB, over the total of 2 MiB.
  const std::string part(768 << 10, 'y');
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> reads;
    std::string text;
  } cases[] = {
      {"declared too big",
       Archive({{"big.xml", big}}),
       {"big.xml"},
       "zip: entry big.xml inflates to more than 1 MiB"},
      {"declared small, inflates big",
       DeclareSize(Archive({{"big.xml", big}}), 100),
       {"big.xml"},
       "zip: entry big.xml inflates to more than 1 MiB"},
      {"total",
       Archive({{"a.xml", part}, {"b.xml", part}, {"c.xml", part}}),
       {"a.xml", "b.xml", "c.xml"},
       "zip: the archive inflates to more than 2 MiB"},
      {"missing", Archive({{"a.xml", "a"}}), {"b.xml"}, "zip: no entry b.xml"},
  };
  for (const auto& c : cases) {
    Result<ZipArchive> archive = ZipArchive::Open(c.bytes, kSmall);
    // Opening succeeds in all the cases, even with too big a declared size; the refusal has to
    // come from Read.
    ASSERT_TRUE(archive.has_value()) << c.what << ": " << archive.error();
    // Stays a success unless a read fails, so a case whose reads all pass is caught by the
    // assertion after the loop.
    Status last;
    for (const std::string& name : c.reads) {
      Result<std::string> content = ReadAll(*archive, name);
      if (!content) {
        last = ErrorOf(content);
        break;
      }
    }
    ASSERT_FALSE(last.has_value()) << c.what;
    EXPECT_EQ(last.error().Text(), c.text) << c.what;
  }
}

}  // namespace
}  // namespace platform::xlsx
