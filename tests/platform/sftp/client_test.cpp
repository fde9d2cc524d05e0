/*
 * Drives the SFTP client against a real sftp-server and against a scripted hostile server, and
 * checks exact bytes, exact error texts and round-trip counts. The fixtures lay out a temporary
 * tree, a spawned server process becomes a Channel, and StartOrDie turns that channel into a
 * Client. Tests then list, stat or open paths on it, and Drain pulls an open file to its end or
 * first failure. Most tests loop over a table of cases; the hostile ones start a fresh client per
 * case, because a protocol error leaves a client unusable.
 */
#include "platform/sftp/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/sftp/pipe_channel.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace platform::sftp {
namespace {

using test_support::PatternBytes;
using test_support::TempDir;
using test_support::WriteFile;

// What a whole read produced. Content and error can both be set: bytes that arrived before a
// failure are kept, so tests can check that they are a correct prefix of the file.
struct Drained {
  std::string content;
  std::string error;  // empty when the read reached the end of the file
};

// Reads `file` to its end with reads of `bufferSize` bytes.
Drained Drain(File& file, std::size_t bufferSize) {
  Drained drained;
  std::vector<std::byte> buffer(bufferSize);
  for (;;) {
    // The count is used before the kind of result is looked at, because the result that reports
    // the end can carry bytes too: a 1-byte file read with a 32768-byte buffer comes back as the
    // end with a count of 1.
    ReadResult result = file.Read(buffer);
    EXPECT_LE(result.Count(), bufferSize);
    drained.content.append(reinterpret_cast<const char*>(buffer.data()), result.Count());
    if (result.IsEndOfFile()) return drained;
    if (result.IsFailure()) {
      drained.error = result.GetError().Text();
      return drained;
    }
    // Short reads only come with the end of the file.
    EXPECT_EQ(result.Count(), bufferSize) << "a short read before the end";
  }
}

// Despite its name it does not stop the test: a failed start is recorded as a non-fatal failure
// and null is returned, since a fatal assertion cannot be used in a function that returns a value.
// Callers must therefore assert on the pointer before using it.
std::unique_ptr<Client> StartOrDie(std::unique_ptr<Channel> channel, ClientOptions options = {}) {
  auto client = Client::Start(std::move(channel), options);
  EXPECT_TRUE(client) << client.error();
  return client ? std::move(*client) : nullptr;
}

// Turns a listing into strings that compare easily: a directory gets a trailing slash, so "sub"
// becomes "sub/". Duplicate and empty names are kept.
std::vector<std::string> Describe(const std::vector<DirEntry>& entries) {
  std::vector<std::string> described;
  for (const DirEntry& entry : entries) {
    described.push_back(entry.name + (entry.attributes.IsDirectory() ? "/" : ""));
  }
  // Sorted so that the expected lists do not depend on the order in which the server returns
  // names.
  std::sort(described.begin(), described.end());
  return described;
}

// A small tree of files served by the real sftp-server, with one client using default options.
// Both are built anew for each test.
class RealServer : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_.Path() + "/a.txt", "alpha\n");
    WriteFile(root_.Path() + "/sub/b.txt", "bravo\n");
    WriteFile(root_.Path() + "/empty", "");
    // The link target is relative, so it resolves next to the link, inside the temporary
    // directory.
    ASSERT_EQ(::symlink("a.txt", (root_.Path() + "/link").c_str()), 0);
    // Made by hand because an empty directory has no file whose writing could bring it into being,
    // as happens for "sub".
    ASSERT_EQ(::mkdir((root_.Path() + "/void").c_str(), 0755), 0);
    client_ = StartOrDie(sftp_test::SpawnSftpServer(root_.Path()));
    // A fatal failure in SetUp keeps the test body from running, so the tests may use client_
    // without a null check.
    ASSERT_TRUE(client_);
  }
  TempDir root_;
  // Declared after root_, so it is destroyed first: the client goes away before the directory that
  // its server works in.
  std::unique_ptr<Client> client_;
};

TEST_F(RealServer, ListsNamesAndDirectories) {
  struct Case {
    std::string path;
    std::vector<std::string> want;
  } cases[] = {
      {".", {"a.txt", "empty", "link", "sub/", "void/"}},
      {"sub", {"b.txt"}},
      {"sub/", {"b.txt"}},
      {"void", {}},
      {root_.Path() + "//sub", {"b.txt"}},
  };
  for (const Case& c : cases) {
    auto entries = client_->ReadDir(c.path);
    ASSERT_TRUE(entries) << c.path << ": " << entries.error();
    EXPECT_EQ(Describe(*entries), c.want) << c.path;
  }
}

// A status about a path names it, escaped as printed names are.
TEST_F(RealServer, Errors) {
  // An operation other than "ReadDir" and "Stat" is run as an open followed by a read. In the
  // escaped case the literal backslash is doubled, while the ESC and line feed bytes become \x1b
  // and \x0a.
  struct Case {
    const char* operation;
    std::string path;
    std::string want;
  } cases[] = {
      {"ReadDir", "missing", "open missing: file does not exist"},
      {"ReadDir", "a.txt", "open a.txt: file does not exist"},
      {"ReadDir", "gone/\\x\x1b[2J\n", R"(open gone/\\x\x1b[2J\x0a: file does not exist)"},
      {"Open", "missing", "open missing: file does not exist"},
      {"Open", "sub/missing", "open sub/missing: file does not exist"},
      {"Open", "void", "read void: sftp: \"Failure\" (SSH_FX_FAILURE)"},
      {"Stat", "sub/missing", "stat sub/missing: file does not exist"},
  };
  for (const Case& c : cases) {
    std::string operation = c.operation;
    std::string got;
    if (operation == "ReadDir") {
      auto entries = client_->ReadDir(c.path);
      ASSERT_FALSE(entries) << c.operation << " " << c.path;
      got = entries.error().Text();
    } else if (operation == "Stat") {
      auto attributes = client_->Stat(c.path);
      ASSERT_FALSE(attributes) << c.operation << " " << c.path;
      got = attributes.error().Text();
    } else {
      auto file = client_->Open(c.path);
      // Opening can succeed where reading fails: the directory "void" opens, and the failure shows
      // up only on the first read, hence the text "read void". If the open succeeds, the error is
      // taken from the drain.
      if (file) {
        got = Drain(**file, 32768).error;
      } else {
        got = file.error().Text();
      }
    }
    EXPECT_EQ(got, c.want) << c.operation << " " << c.path;
  }
  // The client still works after statuses.
  auto entries = client_->ReadDir("sub");
  ASSERT_TRUE(entries) << entries.error();
}

TEST_F(RealServer, PermissionDenied) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "running as root: permission bits do not deny; "
                    "the hostile server's status test covers the text";
  // The content is written while the file still has write permission. With mode 0 afterwards, the
  // open itself has to be refused, not a later read.
  WriteFile(root_.Path() + "/secret", "x");
  ::chmod((root_.Path() + "/secret").c_str(), 0);
  auto file = client_->Open("secret");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Text(), "open secret: permission denied");
}

TEST_F(RealServer, ReadsFilesByteForByte) {
  // Sizes of 32767, 32768 and 32769 end a file just before, on and just after a buffer boundary. A
  // 1-byte buffer takes many reads out of one block, while the 4 MiB buffer is larger than the
  // file of 3 MiB and 7 bytes, so its first read must bring everything together with the end.
  struct Case {
    std::size_t size;
    std::size_t bufferSize;
  } cases[] = {
      {0, 32768},
      {1, 32768},
      {32767, 32768},
      {32768, 32768},
      {32769, 32768},
      {261120, 32768},
      {261121, 32768},
      {3 * 1024 * 1024 + 7, 32768},
      {3 * 1024 * 1024 + 7, 1000},
      {100000, 1},
      {3 * 1024 * 1024 + 7, 4 * 1024 * 1024},
  };
  // Gives each case its own file name and pattern seed. The name is built before the seed is
  // incremented, so both use the same number.
  unsigned seed = 0;
  for (const Case& c : cases) {
    std::string name = "file" + std::to_string(seed);
    std::string content = PatternBytes(c.size, seed++);
    WriteFile(root_.Path() + "/" + name, content);
    auto file = client_->Open(name);
    ASSERT_TRUE(file) << file.error();
    auto size = (*file)->Size();
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, static_cast<std::int64_t>(c.size)) << c.size;
    Drained drained = Drain(**file, c.bufferSize);
    EXPECT_EQ(drained.error, "") << c.size << " by " << c.bufferSize;
    // Compared inside EXPECT_TRUE so that a mismatch prints the size received and not megabytes of
    // content.
    EXPECT_TRUE(drained.content == content)
        << c.size << " by " << c.bufferSize << ": got " << drained.content.size() << " bytes";
    // After the end, a read reports the end again.
    std::byte one[1];
    EXPECT_EQ((*file)->Read(one), ReadResult::EndOfFile(0)) << c.size;
  }
}

TEST_F(RealServer, RequestSizesAndWindows) {
  // The odd 99 bytes leave a partial last block: with requests of 4096 or 32768 bytes the final
  // one has only 99 bytes to fetch.
  std::string content = PatternBytes(5 * 1024 * 1024 + 99, 42);
  WriteFile(root_.Path() + "/five", content);
  // The last case allows 1 byte in flight although a single request asks for 100000. The file must
  // still arrive whole, so the byte limit may not hold back a request when nothing else is in
  // flight.
  struct Case {
    ClientOptions options;
  } cases[] = {
      {{.readLength = kMaxReadLength}},
      {{.readLength = 4096, .maxReadsInFlight = 1}},
      {{.readLength = 32768, .maxReadsInFlight = 64}},
      {{.readLength = 100000, .maxReadsInFlight = 3, .maxBytesInFlight = 1}},
  };
  for (const Case& c : cases) {
    std::string name =
        std::to_string(c.options.readLength) + " x " + std::to_string(c.options.maxReadsInFlight);
    // The options are fixed when a client starts, so each case needs its own client; the fixture's
    // client_ keeps the defaults.
    auto client = StartOrDie(sftp_test::SpawnSftpServer(root_.Path()), c.options);
    ASSERT_TRUE(client) << name;
    auto file = client->Open("five");
    ASSERT_TRUE(file) << name;
    Drained drained = Drain(**file, 32768);
    EXPECT_EQ(drained.error, "") << name;
    EXPECT_TRUE(drained.content == content) << name << ": " << drained.content.size();
  }
}

TEST_F(RealServer, SymlinkOpensItsTarget) {
  auto file = client_->Open("link");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(Drain(**file, 32768).content, "alpha\n");
}

TEST_F(RealServer, SmallFilesCostTwoRoundTrips) {
  for (int i = 0; i < 10; ++i) {
    // Sizes run from 100 to 7300 bytes, all small enough for a single READ to cover the file.
    WriteFile(root_.Path() + "/many/f" + std::to_string(i), PatternBytes(100 + 800 * i, i));
  }
  WriteFile(root_.Path() + "/many/empty", "");
  // Shared with the channel, which moves into the client: the test keeps its own pointer to read
  // the counters while the client runs.
  auto counts = std::make_shared<sftp_test::CountingChannel::Counts>();
  auto client = StartOrDie(std::make_unique<sftp_test::CountingChannel>(
      sftp_test::SpawnSftpServer(root_.Path()), counts));
  ASSERT_TRUE(client);
  // Taken after the start, so the handshake does not count towards the listing.
  int before = counts->roundTrips;
  auto entries = client->ReadDir("many");
  ASSERT_TRUE(entries) << entries.error();
  // OPENDIR, one READDIR with all names, the READDIR that ends the list.
  EXPECT_EQ(counts->roundTrips - before, 3);
  for (const DirEntry& entry : *entries) {
    // Counted afresh for each file, from before the open until after the close. Finding the end of
    // the file and closing it must therefore fit in the same two round trips.
    before = counts->roundTrips;
    auto file = client->Open("many/" + entry.name);
    ASSERT_TRUE(file) << file.error();
    // Asking for the size first must not cost a trip of its own: the first block has to be
    // requested along with it, so the drain below finds its data already on the way.
    auto size = (*file)->Size();
    ASSERT_TRUE(size) << size.error();
    Drained drained = Drain(**file, 32768);
    EXPECT_EQ(drained.error, "") << entry.name;
    EXPECT_EQ(drained.content.size(), static_cast<std::size_t>(*size)) << entry.name;
    (*file)->Close();
    // OPEN; then FSTAT and READ together.
    EXPECT_EQ(counts->roundTrips - before, 2) << entry.name << " of " << *size << " bytes";
  }
}

TEST_F(RealServer, ALargeReadKeepsTheWindowFull) {
  // On a link where every round trip is slow, a 16 MiB file takes the open, the size with the
  // first block, and then one round per window of 8 MiB: a client that asks for one block at a
  // time would need 128 rounds.
  std::string content = PatternBytes(16 * 1024 * 1024, 5);
  WriteFile(root_.Path() + "/large", content);
  auto rounds = std::make_shared<int>(0);
  auto client = StartOrDie(std::make_unique<sftp_test::LockstepChannel>(
      sftp_test::SpawnSftpServer(root_.Path()), rounds));
  ASSERT_TRUE(client);
  int before = *rounds;
  auto file = client->Open("large");
  ASSERT_TRUE(file) << file.error();
  Drained drained = Drain(**file, 32768);
  EXPECT_EQ(drained.error, "");
  EXPECT_TRUE(drained.content == content) << drained.content.size();
  // The reckoning above gives 1 + 1 + 16 / 8 = 4 rounds. The bound of 6 leaves two to spare and is
  // still far below 128.
  EXPECT_LE(*rounds - before, 6);
}

// Files served by a test server whose options make it misbehave. There is no shared client,
// because the options differ from case to case and are given when the server is spawned.
class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    // 3158073 bytes, which is 96 blocks of 32768 and a partial one of 12345. The content is kept
    // so that tests can compare what arrives with it.
    content_ = PatternBytes(3 * 1024 * 1024 + 12345, 7);
    WriteFile(root_.Path() + "/big", content_);
    WriteFile(root_.Path() + "/dir/x", "x");
  }
  // Spawns a new server and connects a client with default options. Returns null after recording a
  // failure, so the result must be asserted.
  std::unique_ptr<Client> Start(const std::vector<std::string>& options) {
    return StartOrDie(sftp_test::SpawnHostileServer(root_.Path(), options));
  }
  TempDir root_;
  std::string content_;
};

TEST_F(Hostile, OddReplySizesAndOrderDeliverTheExactBytes) {
  // The buffers of 7 and 100000 bytes do not line up with the 32768-byte reads, so a Read has to
  // split a block or join several, also when replies come short and out of order.
  struct Case {
    std::vector<std::string> options;
    std::size_t bufferSize;
  } cases[] = {
      {{}, 32768},
      {{"short=1"}, 32768},
      {{"reorder=1"}, 32768},
      {{"short=1", "reorder=1"}, 32768},
      {{"short=1", "reorder=1"}, 7},
      {{"limits=1000"}, 32768},
      {{"limits=261120", "reorder=1"}, 32768},
      {{"limits=261120", "short=1", "reorder=1"}, 100000},
      {{"no-size=1", "short=1"}, 32768},
      {{"no-size=1", "reorder=1"}, 32768},
  };
  for (const Case& c : cases) {
    std::string name = testing::PrintToString(c.options) + " by " + std::to_string(c.bufferSize);
    auto client = Start(c.options);
    ASSERT_TRUE(client) << name;
    auto file = client->Open("big");
    ASSERT_TRUE(file) << name << ": " << file.error();
    auto size = (*file)->Size();
    ASSERT_TRUE(size) << name;
    // Without a size from the server, Size gives 0, yet the whole content must still arrive. A
    // size of 0 therefore cannot be taken as the end of the file.
    bool noSize = std::find(c.options.begin(), c.options.end(), "no-size=1") != c.options.end();
    EXPECT_EQ(*size, noSize ? 0 : static_cast<std::int64_t>(content_.size())) << name;
    Drained drained = Drain(**file, c.bufferSize);
    EXPECT_EQ(drained.error, "") << name;
    EXPECT_TRUE(drained.content == content_)
        << name << ": got " << drained.content.size() << " of " << content_.size() << " bytes";
  }
}

TEST_F(Hostile, UsesTheServersReadLimit) {
  // With no stated limit the client reads 32768 bytes. A stated limit raises that to at most
  // 131072 by default, so 261120 gives 131072 but 100000 gives 100000. A length set by the caller
  // replaces the default, and 4000000 is cut down to kMaxReadLength.
  struct Case {
    std::vector<std::string> options;
    ClientOptions clientOptions;
    std::uint32_t want;
  } cases[] = {
      {{}, {}, 32768},
      {{"limits=261120"}, {}, 131072},
      {{"limits=100000"}, {}, 100000},
      {{"limits=4096"}, {}, 4096},
      // A limit below 4 KiB is refused: the client reads with its own length.
      {{"limits=4095"}, {}, 32768},
      {{"limits=1000"}, {}, 32768},
      {{"limits=1"}, {}, 32768},
      {{"limits=261120"}, {.readLength = 65536}, 65536},
      {{"limits=261120"}, {.readLength = 261120}, 261120},
      {{}, {.readLength = 4000000}, kMaxReadLength},
  };
  for (const Case& c : cases) {
    auto client =
        StartOrDie(sftp_test::SpawnHostileServer(root_.Path(), c.options), c.clientOptions);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->ReadLength(), c.want) << testing::PrintToString(c.options);
  }
}

// The most open handles that the server states in limits@openssh.com, where 0 states none; the
// real sftp-server states its file descriptor limit.
TEST_F(Hostile, StatesItsHandleLimit) {
  // The handle limit is reported independently of the read length: it comes through when the
  // caller sets a length and also when the stated read limit of 1000 is refused. The value
  // 5000000000 does not fit in 32 bits, so it catches a narrowing.
  struct Case {
    std::vector<std::string> options;
    ClientOptions clientOptions;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {{}, {}, std::nullopt},
      {{"limits=261120"}, {}, std::nullopt},
      {{"handles=300"}, {}, 300},
      {{"handles=300"}, {.readLength = 4096}, 300},
      {{"limits=1000", "handles=5000000000"}, {}, 5000000000},
  };
  for (const Case& c : cases) {
    auto client =
        StartOrDie(sftp_test::SpawnHostileServer(root_.Path(), c.options), c.clientOptions);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->MaxOpenHandles(), c.want) << testing::PrintToString(c.options);
  }
  auto real = StartOrDie(sftp_test::SpawnSftpServer(root_.Path()));
  ASSERT_TRUE(real);
  // Only its presence is checked, since the number depends on the system that runs the test.
  EXPECT_TRUE(real->MaxOpenHandles().has_value());
}

// A malformed or unexpected reply ends the operation with a protocol error; the client stays
// broken with the same error.
TEST_F(Hostile, MalformedReplies) {
  // The oversized values are one past their limits: a packet of 262145 bytes against 262144, and
  // 32769 bytes of data against a read of 32768.
  struct Case {
    std::string fault;
    const char* operation;  // "read", "open" or "list"
    std::string want;
  } cases[] = {
      {"fault=too-long", "read",
       "sftp: the server sent a packet of 262145 bytes, more than the limit of 262144"},
      {"fault=zero-length", "read", "sftp: the server sent a packet of length 0"},
      {"fault=unknown-id", "read",
       "sftp: the server sent DATA for request id 1003, which is not waiting for a reply"},
      {"fault=data-too-long", "read",
       "sftp: the server sent 32769 bytes in reply to a read of 32768"},
      {"fault=empty-data", "read", "sftp: the server sent an empty DATA reply"},
      {"fault=cut-mid-packet", "read", "sftp: the connection closed in the middle of a packet"},
      {"fault=wrong-type", "open", "sftp: the server answered OPEN with DATA"},
      {"fault=string-past", "open",
       "sftp: malformed HANDLE reply: a string runs past the end of the packet"},
      {"fault=name-count", "list",
       "sftp: malformed NAME reply: 2147483647 names cannot fit in the packet"},
      {"fault=nul-name", "list", R"(sftp: the server sent a name with a NUL byte: "a\x00b")"},
  };
  for (const Case& c : cases) {
    auto client = Start({c.fault});
    ASSERT_TRUE(client) << c.fault;
    std::string got;
    std::string op = c.operation;
    if (op == "list") {
      auto entries = client->ReadDir("dir");
      ASSERT_FALSE(entries) << c.fault;
      got = entries.error().Text();
    } else {
      auto file = client->Open("big");
      if (op == "open") {
        ASSERT_FALSE(file) << c.fault;
        got = file.error().Text();
      } else {
        // For a "read" fault the open must still succeed, so that the error is known to come from
        // the data replies.
        ASSERT_TRUE(file) << c.fault << ": " << file.error();
        Drained drained = Drain(**file, 32768);
        got = drained.error;
        // Bytes handed out before the fault was noticed must be right. An empty result passes too,
        // as it is a prefix of anything.
        EXPECT_TRUE(content_.starts_with(drained.content)) << c.fault;
      }
    }
    EXPECT_EQ(got, c.want) << c.fault;
    // A different kind of operation must fail with the identical text, without an "open dir:" in
    // front, which shows that the error belongs to the client and not to a path.
    auto after = client->ReadDir("dir");
    ASSERT_FALSE(after) << c.fault;
    EXPECT_EQ(after.error().Text(), c.want) << c.fault << ", on the next operation";
  }
}

TEST_F(Hostile, LinkCutAfterBytes) {
  // What arrives is what came in whole DATA packets before the cut, in file order.
  struct Case {
    // The cut is counted from after the open, which succeeds even with cut-after=0. Of 100000
    // bytes, three blocks make 98304 and a fourth would need 131072, so exactly three are
    // delivered.
    std::vector<std::string> options;
    std::size_t delivered;
  } cases[] = {
      {{"cut-after=0"}, 0},
      {{"cut-after=100000"}, 3 * 32768},
      {{"cut-after=1000000", "short=1", "reorder=1"}, 0},  // some prefix arrives
  };
  for (const Case& c : cases) {
    std::string name = testing::PrintToString(c.options);
    auto client = Start(c.options);
    ASSERT_TRUE(client) << name;
    auto file = client->Open("big");
    ASSERT_TRUE(file) << name;
    Drained drained = Drain(**file, 32768);
    EXPECT_EQ(drained.error, "sftp: the connection closed in the middle of a packet") << name;
    // Short and reordered replies leave the length of the prefix open, so a 0 in the table skips
    // the exact count and leaves the check to the comparison below.
    if (c.delivered > 0) {
      EXPECT_EQ(drained.content.size(), c.delivered) << name;
    }
    EXPECT_TRUE(content_.starts_with(drained.content)) << name;
  }
}

// The error of listing "dir" ("list"), or of opening "big" and then taking its size ("size") or
// reading it all ("open", "read"); "" when it succeeds.
std::string Outcome(Client& client, std::string_view operation) {
  if (operation == "list") {
    auto entries = client.ReadDir("dir");
    return entries ? "" : entries.error().Text();
  }
  auto file = client.Open("big");
  if (!file) return file.error().Text();
  // Returns before any read, so that an error from a read cannot stand in for one from the size
  // request.
  if (operation == "size") {
    auto size = (*file)->Size();
    return size ? "" : size.error().Text();
  }
  // An "open" case also ends up here if the open unexpectedly succeeds; the result then lacks the
  // expected "open big:" text and the comparison fails.
  return Drain(**file, 32768).error;
}

TEST_F(Hostile, StatusReplies) {
  // The first word of the message tells which request was refused: OPENDIR gives "open dir" but
  // READDIR gives "list dir". Codes 1, 2 and 3 get fixed phrases, while the others quote the
  // server's message and name the code. SSH_FX_OK in reply to an open is still an error, because
  // no handle came with it.
  struct Case {
    std::vector<std::string> options;
    const char* operation;  // "open", "size", "read" or "list"
    std::string want;
  } cases[] = {
      {{"status-open=2"}, "open", "open big: file does not exist"},
      {{"status-open=3"}, "open", "open big: permission denied"},
      {{"status-open=1"}, "open", "open big: EOF"},
      {{"status-open=4", "msg=disk \"full\""},
       "open",
       R"(open big: sftp: "disk \"full\"" (SSH_FX_FAILURE))"},
      {{"status-open=0", "msg=Success"}, "open", R"(open big: sftp: "Success" (SSH_FX_OK))"},
      {{"status-open=42"}, "open", R"(open big: sftp: "boom" (unknown))"},
      {{"status-fstat=1"}, "size", "stat big: EOF"},
      {{"status-fstat=3"}, "size", "stat big: permission denied"},
      {{"status-read=2"}, "read", "read big: file does not exist"},
      {{"status-read=7", "msg=gone"}, "read", R"(read big: sftp: "gone" (SSH_FX_CONNECTION_LOST))"},
      {{"status-opendir=3"}, "list", "open dir: permission denied"},
      {{"status-readdir=5", "msg=bad"}, "list", R"(list dir: sftp: "bad" (SSH_FX_BAD_MESSAGE))"},
      {{"status-readdir=1"}, "list", ""},  // the end of the list: an empty listing
  };
  for (const Case& c : cases) {
    std::string name = testing::PrintToString(c.options);
    auto client = Start(c.options);
    ASSERT_TRUE(client) << name;
    std::string got = Outcome(*client, c.operation);
    EXPECT_EQ(got, c.want) << name << " " << c.operation;
  }
}

// A STATUS reply that runs past its packet is a protocol error whatever code it starts with (an
// EOF code included, which must not read as the end), and the client stays broken.
TEST_F(Hostile, MalformedStatusBreaksTheClient) {
  struct Case {
    std::string option;
    const char* operation;  // "open", "size", "read" or "list"
  } cases[] = {
      {"status-open=2", "open"},    {"status-open=4", "open"},    {"status-fstat=3", "size"},
      {"status-read=1", "read"},    {"status-read=4", "read"},    {"status-opendir=3", "list"},
      {"status-readdir=1", "list"}, {"status-readdir=5", "list"},
  };
  // The same for all cases, with neither path nor status code, since nothing in a malformed reply
  // is used.
  const std::string want = "sftp: malformed STATUS reply: a string runs past the end of the packet";
  for (const Case& c : cases) {
    auto client = Start({c.option, "status-cut=1"});
    ASSERT_TRUE(client) << c.option;
    std::string got = Outcome(*client, c.operation);
    EXPECT_EQ(got, want) << c.option;
    // Listing does not send the OPEN, FSTAT or READ that most of these options spoil, so the same
    // text here shows that the client remembers the first error.
    auto after = client->ReadDir("dir");
    ASSERT_FALSE(after) << c.option;
    EXPECT_EQ(after.error().Text(), want) << c.option << ", on the next operation";
  }
}

TEST_F(Hostile, HandshakeErrors) {
  struct Case {
    std::vector<std::string> options;
    std::string want;
  } cases[] = {
      {{"version=2"}, "sftp: the server speaks protocol version 2, not 3"},
      {{"version=4"}, "sftp: the server speaks protocol version 4, not 3"},
  };
  for (const Case& c : cases) {
    // Calls Client::Start directly because StartOrDie would record the expected failure as a test
    // failure.
    auto client = Client::Start(sftp_test::SpawnHostileServer(root_.Path(), c.options));
    ASSERT_FALSE(client) << testing::PrintToString(c.options);
    EXPECT_EQ(client.error().Text(), c.want) << testing::PrintToString(c.options);
  }
  // The program exits without sending a byte, so the connection ends between packets and the text
  // differs from that of a cut in the middle of one.
  auto noServer = Client::Start(sftp_test::PipeChannel::Spawn({"/bin/true"}));
  ASSERT_FALSE(noServer);
  EXPECT_EQ(noServer.error().Text(), "sftp: the server closed the connection");
}

TEST_F(Hostile, ListingNamesAreLastElements) {
  // With this file "dir" really holds "b" and "x". The "b" made from "a/b" then appears as a
  // second one, which shows that equal names are not merged.
  WriteFile(root_.Path() + "/dir/b", "b");
  auto client = Start({"names=1"});
  ASSERT_TRUE(client);
  auto entries = client->ReadDir("dir");
  ASSERT_TRUE(entries) << entries.error();
  // "..", "../", "./", "x/..", "../../.." and the directories ".." and "../.." are left out;
  // "/" and "" come as empty names (one of them a directory), "a/b" as "b".
  EXPECT_EQ(Describe(*entries), (std::vector<std::string>{"", "", "/", "b", "b", "x"}));
}

// A handle is at most 256 bytes: a longer one ends the operation, and the client, with a clear
// error, before any request carries it.
TEST_F(Hostile, HandlesLongerThanTheProtocolAllowsAreRefused) {
  // 256 is the longest handle accepted and 257 the first refused; 65536 checks a length far beyond
  // the limit.
  struct Case {
    std::string length;
    std::string error;  // empty: accepted
  } cases[] = {
      {"256", ""},
      {"257", "sftp: the server gave a handle of 257 bytes, longer than the 256 bytes SFTP allows"},
      {"65536",
       "sftp: the server gave a handle of 65536 bytes, longer than the 256 bytes SFTP allows"},
  };
  for (const Case& c : cases) {
    auto client = Start({"handle-length=" + c.length});
    ASSERT_TRUE(client) << c.length;
    auto file = client->Open("big");
    // Listed before the outcome of the open is checked: in the accepted case the file is still
    // open and must read correctly afterwards, and in the refused cases this is the operation that
    // follows the error.
    auto listing = client->ReadDir("dir");
    if (c.error.empty()) {
      ASSERT_TRUE(file) << c.length << ": " << file.error();
      EXPECT_TRUE(Drain(**file, 32768).content == content_) << c.length;
      ASSERT_TRUE(listing) << c.length << ": " << listing.error();
      EXPECT_EQ(listing->size(), 1u) << c.length;
    } else {
      ASSERT_FALSE(file) << c.length;
      EXPECT_EQ(file.error().Text(), c.error) << c.length;
      ASSERT_FALSE(listing) << c.length;
      EXPECT_EQ(listing.error().Text(), c.error) << c.length << ": the client stays broken";
    }
  }
}

}  // namespace
}  // namespace platform::sftp
