// The SFTP codec: the error text of a status reply and the attributes of a reply decoded from
// their bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/sftp/packet.h"
#include "platform/sftp/status.h"

namespace platform::sftp {
namespace {

// Pins down two decoding results from literal tables: the text built from a status code and
// message, and the attributes read from raw bytes. The attribute tests wrap each byte vector in a
// fresh Decoder and pass it to DecodeAttributes. Failure shows up in the decoder's own state, so
// Ok() and Problem() are consulted after the call.
TEST(StatusError, Table) {
  struct Case {
    std::uint32_t code;
    std::string message;
    // Codes 1 to 3 expect fixed wording in place of the server's message. The others expect the
    // message quoted beside a code name, or "unknown" from 9 up. These are raw strings, so the
    // last row expects a backslash before each inner quote and a visible \n instead of a line
    // break.
    std::string want;
  } cases[] = {
      {1, "End of file", "EOF"},
      {2, "No such file", "file does not exist"},
      {3, "Permission denied", "permission denied"},
      {0, "Success", R"(sftp: "Success" (SSH_FX_OK))"},
      {4, "Failure", R"(sftp: "Failure" (SSH_FX_FAILURE))"},
      {5, "Bad message", R"(sftp: "Bad message" (SSH_FX_BAD_MESSAGE))"},
      {6, "", R"(sftp: "" (SSH_FX_NO_CONNECTION))"},
      {7, "lost", R"(sftp: "lost" (SSH_FX_CONNECTION_LOST))"},
      {8, "Operation unsupported", R"(sftp: "Operation unsupported" (SSH_FX_OP_UNSUPPORTED))"},
      {9, "x", R"(sftp: "x" (unknown))"},
      {0xFFFFFFFF, "disk \"full\"\n", R"(sftp: "disk \"full\"\n" (unknown))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusError(c.code, c.message).Text(), c.want) << "code " << c.code;
  }
}

// Takes ints because std::byte has no implicit conversion from them; this lets a row mix numbers
// with characters such as 'k'.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int v : values) bytes.push_back(std::byte(v));
  return bytes;
}

TEST(DecodeAttributes, Fields) {
  struct Case {
    const char* name;
    std::vector<std::byte> data;
    // Big-endian: the words 1 and 2 give 1 << 32 | 2, or 0x100000002.
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> permissions;
    // True only for a directory mode: 0x41ED is 040755, while the symlink's 0120777 and absent
    // permissions both give false.
    bool directory;
    std::optional<std::uint32_t> atime = std::nullopt;
    std::optional<std::uint32_t> mtime = std::nullopt;
  } cases[] = {
      {"nothing", Bytes({0, 0, 0, 0}), std::nullopt, std::nullopt, false},
      {"size only", Bytes({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2}), 0x100000002ull, std::nullopt,
       false},
      {"directory", Bytes({0, 0, 0, 4, 0, 0, 0x41, 0xED}), std::nullopt, 040755, true},
      {"regular", Bytes({0, 0, 0, 4, 0, 0, 0x81, 0xA4}), std::nullopt, 0100644, false},
      {"symlink", Bytes({0, 0, 0, 4, 0, 0, 0xA1, 0xFF}), std::nullopt, 0120777, false},
      {"times only", Bytes({0, 0, 0, 8, 0x5F, 0x5E, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}),
       std::nullopt, std::nullopt, false, 0x5F5E1000, 0xFFFFFFFF},
      {"owner ids then times",
       Bytes({0, 0, 0, 0xA, 0, 0, 3, 0xE8, 0, 0, 3, 0xE9, 0, 0, 0, 5, 0, 0, 0, 6}), std::nullopt,
       std::nullopt, false, 5, 6},
      {"all with an extension",
       Bytes({0x80, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0,   0, 2, 0, 0, 0x41,
              0xC0, 0, 0, 0,    3, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 0, 0, 0, 1, 'v'}),
       9, 040700, true, 3, 4},
  };
  for (const Case& c : cases) {
    Decoder decoder(c.data);
    Attributes attributes = DecodeAttributes(decoder);
    ASSERT_TRUE(decoder.Ok()) << c.name << ": " << decoder.Problem();
    // Owner ids and extensions are not compared below, so this is what shows they were consumed.
    // Flags 0xA, for instance, put two ids ahead of the times 5 and 6.
    EXPECT_EQ(decoder.Remaining(), 0u) << c.name;
    // Comparing optionals keeps an absent field distinct from one sent as zero.
    EXPECT_EQ(attributes.size, c.size) << c.name;
    EXPECT_EQ(attributes.permissions, c.permissions) << c.name;
    EXPECT_EQ(attributes.IsDirectory(), c.directory) << c.name;
    EXPECT_EQ(attributes.atime, c.atime) << c.name;
    EXPECT_EQ(attributes.mtime, c.mtime) << c.name;
  }
}

TEST(DecodeAttributes, Malformed) {
  struct Case {
    const char* name;
    std::vector<std::byte> data;
    // The huge count must be rejected as a count, with its own message, not by running out of
    // bytes while reading entries.
    std::string problem;
  } cases[] = {
      {"no flags", Bytes({0, 0}), "a field runs past the end of the packet"},
      {"size cut", Bytes({0, 0, 0, 1, 0, 0, 0}), "a field runs past the end of the packet"},
      {"times cut", Bytes({0, 0, 0, 8, 0, 0, 0, 0}), "a field runs past the end of the packet"},
      {"huge extension count", Bytes({0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
       "an extended attribute count cannot fit"},
      {"extension string past end", Bytes({0x80, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 'k', 0, 0, 0, 0}),
       "a string runs past the end of the packet"},
  };
  for (const Case& c : cases) {
    Decoder decoder(c.data);
    // The result is dropped because only the decoder's recorded problem matters here.
    DecodeAttributes(decoder);
    ASSERT_FALSE(decoder.Ok()) << c.name;
    EXPECT_EQ(std::string(decoder.Problem()), c.problem) << c.name;
  }
}

}  // namespace
}  // namespace platform::sftp
