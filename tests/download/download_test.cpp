/*
 * Runs DownloadFile and DownloadDirectory against SFTP servers spawned over a temporary directory,
 * and checks the local copy, the printed lines and the requests sent. A typical test fills the
 * remote directory, starts a client, downloads inside CaptureStdout and compares trees, contents
 * and texts. Failures come from the hostile server's options, and its record of what it was asked
 * is read after the client has been destroyed. Two channel wrappers measure cost: one counts round
 * trips, the other counts packets by type. Several tests download again over an earlier copy, so
 * the order of their steps is part of what they check.
 */
#include "download/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/sftp/pipe_channel.h"
#include "tests/support/files.h"
#include "tests/support/flush_calls.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace simply_ssh {
namespace {

using flush_calls::fdatasyncCalls;
using flush_calls::syncfsCalls;
using platform::sftp::Client;
using test_support::CaptureStdout;
using test_support::CurrentUmask;
using test_support::Exists;
using test_support::ListTree;
using test_support::PatternBytes;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// "\r12.34% téléchargé..." repeated, nothing else.
bool AllPercentLines(const std::string& text) {
  // The accented letters take more than one byte each. The comparison and the step to the next
  // line both use the byte length from size(), so they stay in agreement.
  const std::string tail = "% téléchargé...";
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '\r') return false;
    std::size_t dot = text.find('.', pos);
    // Refuses a line with no digit before the dot. The loop below then checks that nothing but
    // digits stands between the carriage return and the dot.
    if (dot == std::string::npos || dot == pos + 1) return false;
    for (std::size_t i = pos + 1; i < dot; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    // In "\r81.92%" the dot is at 3, the decimals at 4 and 5, and the tail starts at 6. The length
    // test comes first because it keeps the two indexes after the dot inside the text.
    if (dot + 3 > text.size() || !std::isdigit(static_cast<unsigned char>(text[dot + 1])) ||
        !std::isdigit(static_cast<unsigned char>(text[dot + 2])) ||
        text.compare(dot + 3, tail.size(), tail) != 0) {
      return false;
    }
    pos = dot + 3 + tail.size();
  }
  // An empty text never enters the loop, and must not pass as a run of progress lines.
  return !text.empty();
}

// The leading newline ends the progress line, which is rewritten in place with carriage returns
// and has no newline of its own.
std::string Completion(const std::string& path) {
  return "\nTéléchargement terminé: " + path + "\n";
}

// A failed start is recorded here and gives null. gtest's ASSERT macros cannot be used in a
// function that returns a value, so each caller has to check the pointer before using it.
std::unique_ptr<Client> StartClient(std::unique_ptr<platform::sftp::Channel> channel) {
  auto client = Client::Start(std::move(channel));
  EXPECT_TRUE(client) << client.error();
  return client ? std::move(*client) : nullptr;
}

// Counts the requests the client sends, by packet type, on their way to `inner`.
class RequestCounter final : public platform::sftp::Channel {
 public:
  // The client takes ownership of this channel, so the counts live in a shared map that the test
  // can still read and clear while the client runs.
  RequestCounter(std::unique_ptr<platform::sftp::Channel> inner,
                 std::shared_ptr<std::map<std::uint8_t, int>> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}

  platform::Result<std::size_t> Read(std::span<std::byte> buffer) override {
    return inner_->Read(buffer);
  }
  // A write may carry part of a packet or several packets. The bytes are therefore gathered in
  // unparsed_ and counted by whole packets, while the data itself goes on to inner_ exactly as it
  // came. A packet is counted before it is forwarded, so it counts even if that write then fails.
  platform::Status Write(std::span<const std::byte> data) override {
    unparsed_.insert(unparsed_.end(), data.begin(), data.end());
    std::size_t at = 0;
    // Four length bytes and the type byte are the least that identifies a packet; anything shorter
    // waits for the next write.
    while (unparsed_.size() - at >= 5) {
      std::size_t length = 0;
      for (int i = 0; i < 4; ++i) {
        // The length is big-endian: the bytes 0, 0, 1, 4 give 260. It covers the type byte and the
        // body but not the four length bytes themselves, which is why the step below adds 4.
        length = length << 8 | std::to_integer<unsigned char>(unparsed_[at + i]);
      }
      // The packet's end has not been written yet. Its start stays in unparsed_, so it is counted
      // once, when the rest arrives.
      if (unparsed_.size() - at - 4 < length) break;
      ++(*counts_)[std::to_integer<std::uint8_t>(unparsed_[at + 4])];
      at += 4 + length;
    }
    // Drops the counted packets in one go after the loop; erasing inside it would shift the bytes
    // that the offset refers to.
    unparsed_.erase(unparsed_.begin(), unparsed_.begin() + static_cast<std::ptrdiff_t>(at));
    return inner_->Write(data);
  }

 private:
  std::unique_ptr<platform::sftp::Channel> inner_;
  std::shared_ptr<std::map<std::uint8_t, int>> counts_;
  std::vector<std::byte> unparsed_;
};

// "OPEN 2, READ 4": the counts of the requests about files, by name.
std::string FileRequests(const std::map<std::uint8_t, int>& counts) {
  // The types come in a fixed order and a type that was never sent shows as 0, so a test can
  // compare the whole text, as in "OPEN 2, FSTAT 0, READ 4, STAT 0".
  std::string text;
  for (auto [type, name] :
       {std::pair{platform::sftp::kOpen, "OPEN"}, std::pair{platform::sftp::kFstat, "FSTAT"},
        std::pair{platform::sftp::kRead, "READ"}, std::pair{platform::sftp::kStat, "STAT"}}) {
    auto found = counts.find(type);
    int count = found == counts.end() ? 0 : found->second;
    text += (text.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(count);
  }
  return text;
}

// Where two long texts part, with a little of each from there; "" when they are equal.
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  // When one text is the start of the other, the scan stops at the shorter one's length, and that
  // is the position reported.
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // Up to 40 bytes before the difference are shown for context: a difference at byte 100 shows
  // both texts from byte 60, at most 120 bytes of each.
  std::size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + ": got \"" +
         test_support::Visible(got.substr(from, 120)) + "\", want \"" +
         test_support::Visible(want.substr(from, 120)) + "\"";
}

// Every regular file under `root` with its modification time, relative to `root`.
std::map<std::string, std::int64_t> ModificationTimes(const std::string& root) {
  std::map<std::string, std::int64_t> times;
  for (const std::string& path : ListTree(root)) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link is left out here even when it points to a
    // regular file. Comparing two such maps therefore also shows a link standing where a file
    // should be.
    if (::lstat((root + "/" + path).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      times[path] = info.st_mtime;
    }
  }
  return times;
}

// The inode of every entry under `root`, relative to it.
std::map<std::string, ino_t> Inodes(const std::string& root) {
  // A file put in place of another has an inode of its own, while a file left alone keeps its
  // inode. Equal maps before and after a run thus show that nothing was replaced, which equal
  // contents cannot show.
  std::map<std::string, ino_t> inodes;
  for (const std::string& path : ListTree(root)) {
    struct stat info {};
    if (::lstat((root + "/" + path).c_str(), &info) == 0) inodes[path] = info.st_ino;
  }
  return inodes;
}

void SetModificationTime(const std::string& path, std::int64_t seconds) {
  // Sets the access time along with the modification time, both to a whole second. A link's own
  // times are changed, not its target's.
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  // A fatal assertion leaves just this helper; the calling test goes on and is marked as failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// gtest builds a new fixture for each test, so no test sees another's files. Clients are locals of
// the test bodies and are destroyed before the two directories are.
class DownloadTest : public testing::Test {
 protected:
  // The trailing slashes let the tests form paths by plain concatenation.
  void SetUp() override {
    remote_ = server_.Path() + "/";
    local_ = workspace_.Path() + "/";
  }
  std::unique_ptr<Client> RealClient() {
    return StartClient(sftp_test::SpawnSftpServer(server_.Path()));
  }
  // The record is written into the workspace, next to the copies. A test that lists the whole
  // workspace has to expect "stats" there or remove it first.
  std::unique_ptr<Client> HostileClient(std::vector<std::string> options) {
    options.push_back("stats=" + workspace_.Path() + "/stats");
    return StartClient(sftp_test::SpawnHostileServer(server_.Path(), options));
  }
  // The hostile server's record, once its client is gone.
  std::string Stats() { return ReadFile(workspace_.Path() + "/stats"); }

  TempDir server_;
  TempDir workspace_;
  std::string remote_;  // the server's root, with a trailing "/"
  std::string local_;   // an empty local directory, with a trailing "/"
};

TEST_F(DownloadTest, FileSuccess) {
  // The first progress line of this file is expected at 0.62%: 32768 of 5242883 bytes. The 3 bytes
  // over 5 MiB keep the size from being a multiple of that step.
  std::string big = PatternBytes(5 * 1024 * 1024 + 3, 1);
  WriteFile(remote_ + "big.sql", big);
  WriteFile(remote_ + "small.sql", "hello");
  // 40000 bytes take two steps: 32768 / 40000 gives the 81.92% line expected below, and the rest
  // brings it to 100%.
  WriteFile(remote_ + "two-reads", PatternBytes(40000, 2));
  WriteFile(remote_ + "empty", "");
  ::symlink("small.sql", (remote_ + "link").c_str());
  // The earlier copy is far longer than the 5 bytes that replace it, so any of its bytes left
  // behind would make the contents differ.
  WriteFile(local_ + "old/small.sql", std::string(10000, 'o'));
  struct Case {
    std::string remote;
    std::string local;
    std::string output;  // "" for a large file, whose middle lines depend on time
  } cases[] = {
      {"small.sql", "dumps/a/b/x.sql",
       "\r100.00% téléchargé..." + Completion(local_ + "dumps/a/b/x.sql")},
      {"two-reads", "two",
       "\r81.92% téléchargé...\r100.00% téléchargé..." + Completion(local_ + "two")},
      {"empty", "e/empty", "\r0 bytes téléchargés..." + Completion(local_ + "e/empty")},
      {"small.sql", "old/small.sql",
       "\r100.00% téléchargé..." + Completion(local_ + "old/small.sql")},
      {"link", "d/link", "\r100.00% téléchargé..." + Completion(local_ + "d/link")},
      {remote_ + "small.sql", "abs//deep/x",
       "\r100.00% téléchargé..." + Completion(local_ + "abs//deep/x")},
      {"big.sql", "big/big.sql", ""},
  };
  auto client = RealClient();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    platform::Status status;
    std::string output =
        CaptureStdout([&] { status = DownloadFile(*client, c.remote, local_ + c.local); });
    ASSERT_TRUE(status) << c.remote << ": " << status.error();
    // The part after the last slash names the file under remote_. Without a slash, rfind gives
    // npos, and npos + 1 wraps to 0, which keeps the whole name; the case with an absolute remote
    // path needs the cut.
    EXPECT_TRUE(ReadFile(local_ + c.local) ==
                ReadFile(remote_ + c.remote.substr(c.remote.rfind('/') + 1)))
        << c.remote << " -> " << c.local;
    if (!c.output.empty()) {
      EXPECT_EQ(output, c.output) << c.remote;
    } else {
      // How many lines are printed between the first and the last depends on time, so those two
      // are compared exactly and the rest by form. The completion text starts with a newline, so
      // cutting at the first newline leaves the progress lines alone.
      EXPECT_TRUE(output.starts_with("\r0.62% téléchargé...")) << output.substr(0, 40);
      EXPECT_TRUE(output.ends_with("\r100.00% téléchargé..." + Completion(local_ + c.local)));
      EXPECT_TRUE(AllPercentLines(output.substr(0, output.find('\n')))) << output;
    }
    struct stat info {};
    ASSERT_EQ(::stat((local_ + c.local).c_str(), &info), 0);
    // With a umask of 022 this expects 0644, the mode of an ordinary newly created file, and so no
    // narrower mode left over from writing the copy.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~CurrentUmask()) << c.local;
  }
}

TEST_F(DownloadTest, FileWithoutSlashGoesToTheCurrentDirectory) {
  WriteFile(remote_ + "x", "content");
  auto client = RealClient();
  ASSERT_TRUE(client);
  // The working directory belongs to the whole process. It is put back before the download's
  // result is asserted, so a failed download cannot leave later tests in a directory that is about
  // to be removed. getcwd allocates the buffer here, hence the free.
  char* previous = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(workspace_.Path().c_str()), 0);
  platform::Status status;
  std::string output = CaptureStdout([&] { status = DownloadFile(*client, "x", "here.sql"); });
  ASSERT_EQ(::chdir(previous), 0);
  std::free(previous);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(ReadFile(local_ + "here.sql"), "content");
  // The completion line repeats the local path as the caller gave it, not made absolute.
  EXPECT_EQ(output, "\r100.00% téléchargé..." + Completion("here.sql"));
}

TEST_F(DownloadTest, FileErrors) {
  // Three times the 100000 of the link-cut cases, so the connection ends before the file can have
  // arrived whole.
  WriteFile(remote_ + "data", PatternBytes(300000, 3));
  WriteFile(local_ + "plain", "i am a file");
  WriteFile(local_ + "keep/x", "the earlier copy");
  ::mkdir((local_ + "adir").c_str(), 0755);
  struct Case {
    const char* name;
    std::vector<std::string> server;  // hostile server options
    std::string remote;
    std::string local;
    std::string want;
    std::string localAfter;  // "absent", or the expected content (nothing partial stays)
  } cases[] = {
      {"missing remote", {}, "nothing", "new/dir/x", "open nothing: file does not exist", "absent"},
      {"parent is a file",
       {},
       "data",
       "plain/x",
       "mkdir " + local_ + "plain: not a directory",
       "absent"},
      {"deeper parent is a file",
       {},
       "data",
       "plain/a/b/x",
       "mkdir " + local_ + "plain: not a directory",
       "absent"},
      {"local is a directory",
       {},
       "data",
       "adir",
       "open " + local_ + "adir: is a directory",
       "absent"},
      // The parent is cleaned to "dots", but the system resolves "x/.." only when x exists.
      {"dot-dot after a missing element",
       {},
       "data",
       "dots/x/../f",
       "open " + local_ + "dots/x/../f: no such file or directory",
       "absent"},
      {"size refused", {"status-fstat=3"}, "data", "s/x", "stat data: permission denied", "absent"},
      {"read fails",
       {"status-read=4", "msg=I/O error"},
       "data",
       "r/x",
       R"(read data: sftp: "I/O error" (SSH_FX_FAILURE))",
       "absent"},
      {"link cut",
       {"cut-after=100000"},
       "data",
       "c/x",
       "sftp: the connection closed in the middle of a packet",
       "absent"},
      {"open refused", {"status-open=3"}, "data", "o/x", "open data: permission denied", "absent"},
      {"read fails over an earlier copy",
       {"status-read=4", "msg=I/O error"},
       "data",
       "keep/x",
       R"(read data: sftp: "I/O error" (SSH_FX_FAILURE))",
       "the earlier copy"},
      {"link cut over an earlier copy",
       {"cut-after=100000"},
       "data",
       "keep/x",
       "sftp: the connection closed in the middle of a packet",
       "the earlier copy"},
  };
  for (const Case& c : cases) {
    std::string output;
    {
      // The inner scope ends the client before Stats() is read further down; until then the
      // server's record is not complete.
      auto client = HostileClient(c.server);
      ASSERT_TRUE(client) << c.name;
      platform::Status status;
      output = CaptureStdout([&] { status = DownloadFile(*client, c.remote, local_ + c.local); });
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().Text(), c.want) << c.name;
    }
    // Progress lines may have been printed before the failure, so the output need not be empty; it
    // must not announce a finished file.
    EXPECT_EQ(output.find("Téléchargement terminé"), std::string::npos) << c.name;
    std::string path = local_ + c.local;
    if (c.localAfter == "absent") {
      // In that case the path names the directory made above, which rightly still exists, so its
      // absence cannot be asked for.
      if (std::string(c.name) != "local is a directory") {
        EXPECT_FALSE(Exists(path)) << c.name;
      }
      if (std::string(c.name) == "missing remote") {
        // The parent directories must not exist either: the remote file has to be opened with
        // success before anything is created locally.
        EXPECT_FALSE(Exists(local_ + "new")) << c.name;
      }
    } else {
      EXPECT_TRUE(ReadFile(path) == c.localAfter) << c.name << ": " << ReadFile(path).size();
    }
    // The listing covers the whole workspace, so a partial file left by an earlier case would be
    // caught here too.
    for (const std::string& entry : ListTree(workspace_.Path())) {
      EXPECT_EQ(entry.find(".part"), std::string::npos) << c.name << ": " << entry;
    }
    // The remote file was closed whatever failed (a cut link takes no more requests).
    if (!std::string(c.name).starts_with("link cut")) {
      EXPECT_NE(Stats().find("open-at-exit 0\n"), std::string::npos) << c.name << "\n" << Stats();
    }
  }
}

TEST_F(DownloadTest, WriteError) {
  // Writing to this device fails with "no space left", which gives a real write error without
  // filling a disk. Systems without it skip the test.
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile(remote_ + "data", "some bytes");
  auto client = RealClient();
  ASSERT_TRUE(client);
  platform::Status status;
  CaptureStdout([&] { status = DownloadFile(*client, "data", "/dev/full"); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "write /dev/full: no space left on device");
}

// Builds a tree on the server and returns its expected copy's listing.
void MakeTree(const std::string& root) {
  // The tree holds the shapes a walk can get wrong: an empty file, a file below several
  // directories, a directory with nothing in it, and a symbolic link with a relative target.
  WriteFile(root + "/index.html", "<html>");
  WriteFile(root + "/css/site.css", PatternBytes(9000, 4));
  WriteFile(root + "/css/empty.css", "");
  WriteFile(root + "/img/deep/er/pic.png", PatternBytes(200000, 5));
  ::mkdir((root + "/void").c_str(), 0755);
  ::symlink("index.html", (root + "/home.html").c_str());
}

TEST_F(DownloadTest, DirectoryTree) {
  MakeTree(remote_ + "site");
  auto client = RealClient();
  ASSERT_TRUE(client);
  platform::Status status;
  std::string output =
      CaptureStdout([&] { status = DownloadDirectory(*client, "site", local_ + "backup/copy"); });
  ASSERT_TRUE(status) << status.error();
  std::vector<std::string> want = {
      "css/",      "css/empty.css", "css/site.css",        "home.html",  "img/",
      "img/deep/", "img/deep/er/",  "img/deep/er/pic.png", "index.html", "void/"};
  EXPECT_EQ(ListTree(local_ + "backup/copy"), want);
  for (const char* file : {"index.html", "css/site.css", "css/empty.css", "img/deep/er/pic.png"}) {
    EXPECT_TRUE(ReadFile(local_ + "backup/copy/" + file) == ReadFile(remote_ + "site/" + file))
        << file;
  }
  // The link is expected to come with its target's content, and below it has a completion line
  // like the other files.
  EXPECT_EQ(ReadFile(local_ + "backup/copy/home.html"), "<html>");
  // Each completion line is searched for on its own, so the order in which this server lists its
  // entries does not matter.
  for (const char* file :
       {"index.html", "css/site.css", "css/empty.css", "img/deep/er/pic.png", "home.html"}) {
    EXPECT_NE(output.find(Completion(local_ + "backup/copy/" + file)), std::string::npos) << file;
  }
}

TEST_F(DownloadTest, DirectoryDepthFirstWithOpensInWalkOrder) {
  // The hostile server lists in name order: a/ before b.
  WriteFile(remote_ + "t/a/one", "1");
  WriteFile(remote_ + "t/a/z/two", "2");
  WriteFile(remote_ + "t/b", "3");
  // Numbering from 100 to 129 gives names of equal length, so name order is also number order.
  // With f9 and f10 the server's order would differ from the one built by the loop below.
  for (int i = 0; i < 30; ++i) WriteFile(remote_ + "t/c/f" + std::to_string(100 + i), "x");
  std::string output;
  {
    auto client = HostileClient({});
    ASSERT_TRUE(client);
    platform::Status status;
    // Relative to the current directory: the workspace's, not the one the tests run in.
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(workspace_.Path().c_str()), 0);
    output = CaptureStdout([&] { status = DownloadDirectory(*client, "t/", "copy/"); });
    ASSERT_EQ(::chdir(previous), 0);
    std::free(previous);
    ASSERT_TRUE(status) << status.error();
  }
  // Both arguments end in a slash and the walk adds another, so the doubled slash is expected in
  // the printed paths and in the requests.
  std::string want = "\r100.00% téléchargé..." + Completion("copy//a/one") +
                     "\r100.00% téléchargé..." + Completion("copy//a/z/two") +
                     "\r100.00% téléchargé..." + Completion("copy//b");
  // This is searched for as one piece, so the opens must stand in this order with no other entry
  // of the record between them.
  std::string opens = "open t//a/one\nopen t//a/z/two\nopen t//b\n";
  for (int i = 0; i < 30; ++i) {
    want += "\r100.00% téléchargé..." + Completion("copy//c/f" + std::to_string(100 + i));
    opens += "open t//c/f" + std::to_string(100 + i) + "\n";
  }
  EXPECT_EQ(output, want);
  // Files are opened ahead, several at once, but always in the order of the walk; every handle
  // goes back.
  std::string stats = Stats();
  EXPECT_NE(stats.find(opens), std::string::npos) << stats;
  EXPECT_NE(stats.find("open-at-exit 0\n"), std::string::npos) << stats;
  // A maximum of 1 would mean that each file was closed before the next was opened.
  EXPECT_EQ(stats.find("max-open-files 1\n"), std::string::npos) << stats;
}

TEST_F(DownloadTest, TreeRoundTripsGrowWithDepthNotWithFileCount) {
  // Round trips on a link where each one is slow: everything the client has sent is answered
  // per round. A walk that opens one file after the other needs two rounds per file.
  struct Case {
    const char* name;
    int depth;         // directories above the files
    int files;         // spread over three directories at that depth
    std::size_t size;  // of each file
  } cases[] = {
      {"60 small files", 1, 60, 2000},
      {"600 small files", 1, 600, 2000},
      {"60 small files four levels down", 4, 60, 2000},
      {"60 files of 256 KiB", 1, 60, 256 * 1024},
  };
  std::map<std::string, int> rounds;
  for (const Case& c : cases) {
    std::string tree = remote_ + c.name;
    for (int i = 0; i < c.files; ++i) {
      std::string dir = tree;
      // The same number is used at each level, so four levels give three separate chains and not a
      // widening tree: file 7 lies in d1/d1/d1/d1.
      for (int level = 0; level < c.depth; ++level) dir += "/d" + std::to_string(i % 3);
      WriteFile(dir + "/f" + std::to_string(i), PatternBytes(c.size, i));
    }
    auto count = std::make_shared<int>(0);
    auto client = StartClient(std::make_unique<sftp_test::LockstepChannel>(
        sftp_test::SpawnSftpServer(server_.Path()), count));
    ASSERT_TRUE(client) << c.name;
    // Taken after the client has started, so the rounds of the handshake are not counted.
    int before = *count;
    platform::Status status;
    CaptureStdout([&] { status = DownloadDirectory(*client, c.name, local_ + c.name); });
    ASSERT_TRUE(status) << c.name << ": " << status.error();
    rounds[c.name] = *count - before;
    EXPECT_EQ(ListTree(local_ + c.name), ListTree(tree)) << c.name;
  }
  // The keys must match the case names letter for letter: an unknown key gives 0, which would meet
  // the upper bounds without testing anything.
  int flat = rounds["60 small files"];
  // The listings: the top directory, then its subdirectories, two rounds each; the files follow
  // in the rounds that bring the listings and one more.
  EXPECT_LE(flat, 6) << flat;
  // Ten times the files cost a few rounds more (files go ahead a bounded number at a time), not
  // 1,080.
  EXPECT_LE(rounds["600 small files"], flat + 2 * 3) << rounds["600 small files"];
  // Three more levels at two rounds each make 6 more rounds. The lower bound shows that the count
  // really follows depth; the upper one leaves 2 rounds to spare.
  EXPECT_GE(rounds["60 small files four levels down"], flat + 2 * 3)
      << rounds["60 small files four levels down"];
  EXPECT_LE(rounds["60 small files four levels down"], flat + 2 * 3 + 2)
      << rounds["60 small files four levels down"];
  // 15 MiB: the bytes asked for ahead bound each round, not the file count.
  EXPECT_LE(rounds["60 files of 256 KiB"], flat + 4) << rounds["60 files of 256 KiB"];

  // Run again over its copy, the deep tree costs fewer rounds than the flat one did at first:
  // the listings of the directories that the copy holds all start with the top one's, and no
  // file changed.
  const std::string deep = "60 small files four levels down";
  auto count = std::make_shared<int>(0);
  auto client = StartClient(std::make_unique<sftp_test::LockstepChannel>(
      sftp_test::SpawnSftpServer(server_.Path()), count));
  ASSERT_TRUE(client);
  int before = *count;
  platform::Status status;
  CaptureStdout([&] { status = DownloadDirectory(*client, deep, local_ + deep); });
  ASSERT_TRUE(status) << status.error();
  // The top directory and four levels below it, listed one after the other at two rounds each,
  // would need 10 rounds. Staying within 3 requires the listings to overlap.
  EXPECT_LE(*count - before, 3) << *count - before;
}

TEST_F(DownloadTest, ListingsHeldByTheWalkAreBounded) {
  // Every directory lists a subdirectory first, then 40,000 files: the walk holds the rest of
  // each listing on its way down, and stops at its bound instead of growing without end.
  auto client = HostileClient({"nested=40000"});
  ASSERT_TRUE(client);
  platform::Status status;
  std::string output =
      CaptureStdout([&] { status = DownloadDirectory(*client, "top", local_ + "copy"); });
  ASSERT_FALSE(status);
  // The exact depth at which the bound is reached is left open. The start of the message shows
  // that the walk had gone at least past the second "sub", and its end names the bound.
  EXPECT_TRUE(status.error().Text().starts_with("sftp: the listing of \"top/sub/sub/"))
      << status.error();
  EXPECT_TRUE(
      status.error().Text().ends_with("\" does not fit in the 24 MiB that the walk may hold"))
      << status.error();
  EXPECT_EQ(output, "");
  // Only the directories were made: no file was reached.
  for (const std::string& path : ListTree(local_)) EXPECT_TRUE(path.ends_with("/")) << path;
}

TEST_F(DownloadTest, DirectoryTrailingSlash) {
  WriteFile(remote_ + "site/index.html", "<html>");
  auto client = HostileClient({});
  ASSERT_TRUE(client);
  platform::Status status;
  char* previous = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(workspace_.Path().c_str()), 0);
  std::string output = CaptureStdout([&] { status = DownloadDirectory(*client, "site/", "copy"); });
  ASSERT_EQ(::chdir(previous), 0);
  std::free(previous);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(output, "\r100.00% téléchargé..." + Completion("copy/index.html"));
  EXPECT_EQ(ReadFile(local_ + "copy/index.html"), "<html>");
  // Ends the client so that the server's record is complete; other tests do the same with an inner
  // scope.
  client.reset();
  // The directory is opened with the path exactly as given, and the slash is not merged when the
  // file's name is added.
  EXPECT_NE(Stats().find("opendir site/\nopen site//index.html\n"), std::string::npos) << Stats();
}

TEST_F(DownloadTest, DirectoryEmpty) {
  ::mkdir((remote_ + "void").c_str(), 0755);
  auto client = RealClient();
  ASSERT_TRUE(client);
  platform::Status status;
  std::string output =
      CaptureStdout([&] { status = DownloadDirectory(*client, "void", local_ + "a/b/c"); });
  ASSERT_TRUE(status) << status.error();
  // Without files nothing is printed, yet the local directory and its missing parents are created,
  // as the listing below shows.
  EXPECT_EQ(output, "");
  EXPECT_EQ(ListTree(workspace_.Path()), (std::vector<std::string>{"a/", "a/b/", "a/b/c/"}));
}

// The copy lies two levels below the workspace and the whole workspace is listed afterwards. An
// entry that climbed one level would appear under "in/", and one that climbed two would appear
// beside it.
TEST_F(DownloadTest, DirectoryHostileNamesStayInside) {
  WriteFile(remote_ + "site/b", "bee");
  WriteFile(remote_ + "site/x/inner", "in");
  WriteFile(remote_ + "site/x/b", "x bee");
  std::string output;
  {
    auto client = HostileClient({"names=1"});
    ASSERT_TRUE(client);
    platform::Status status;
    output =
        CaptureStdout([&] { status = DownloadDirectory(*client, "site", local_ + "in/copy"); });
    ASSERT_TRUE(status) << status.error();
  }
  // Every listing gets the hostile names first. "a/b" arrives as "b"; empty names, "." and ".."
  // are skipped.
  EXPECT_EQ(ListTree(workspace_.Path()),
            (std::vector<std::string>{"in/", "in/copy/", "in/copy/b", "in/copy/x/", "in/copy/x/b",
                                      "in/copy/x/inner", "stats"}));
  EXPECT_EQ(ReadFile(local_ + "in/copy/b"), "bee");
  EXPECT_EQ(ReadFile(local_ + "in/copy/x/b"), "x bee");
  // The name "b" comes twice in each directory: once from the hostile "a/b" cut to its last part,
  // and once from the real file. Both are downloaded and both print their lines, so five
  // completions stand for three files.
  std::string want;
  for (const char* file : {"b", "b", "x/b", "x/b", "x/inner"}) {
    want += "\r100.00% téléchargé..." + Completion(local_ + "in/copy/" + file);
  }
  EXPECT_EQ(output, want);
}

TEST_F(DownloadTest, DirectoryErrors) {
  for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) {
    WriteFile(remote_ + "five/" + name, std::string("content of ") + name);
  }
  WriteFile(remote_ + "tree/a/deep/x", "x");
  WriteFile(remote_ + "tree/b", "b");
  WriteFile(local_ + "plain", "file");
  struct Case {
    const char* name;
    std::vector<std::string> server;
    std::string remote;
    std::string local;
    std::string want;
    std::vector<std::string> tree;  // the workspace afterwards, the hostile server's record aside
  } cases[] = {
      {"missing remote", {}, "nothing", "out", "open nothing: file does not exist", {"plain"}},
      {"listing refused",
       {"status-opendir=3"},
       "five",
       "out",
       "open five: permission denied",
       {"plain"}},
      {"local not creatable",
       {},
       "five",
       "plain/out",
       "mkdir " + local_ + "plain: not a directory",
       {"plain"}},
      {"empty local", {}, "five", "", "mkdir : no such file or directory", {"plain"}},
      {"third file fails",
       {"status-read=4", "status-at=3", "msg=disk"},
       "five",
       "out",
       R"(read five/f3: sftp: "disk" (SSH_FX_FAILURE))",
       {"out/", "out/f1", "out/f2", "plain"}},
      {"failure deep in a subdirectory ends the whole walk",
       {"status-open=2", "status-at=1"},
       "tree",
       "out",
       "open tree/a/deep/x: file does not exist",
       {"out/", "out/a/", "out/a/deep/", "plain"}},
  };
  for (const Case& c : cases) {
    {
      auto client = HostileClient(c.server);
      ASSERT_TRUE(client) << c.name;
      platform::Status status;
      // The empty path must stay empty: with local_ in front it would name the existing workspace,
      // and the download would succeed.
      std::string localDir = c.local.empty() ? "" : local_ + c.local;
      CaptureStdout([&] { status = DownloadDirectory(*client, c.remote, localDir); });
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().Text(), c.want) << c.name;
    }
    // The record is read first and then unlinked, because it lies in the workspace and the
    // expected trees below do not name it.
    EXPECT_NE(Stats().find("open-at-exit 0\n"), std::string::npos) << c.name << "\n" << Stats();
    ::unlink((workspace_.Path() + "/stats").c_str());
    // The exact listing also shows where the walk stopped: no out/b after the failure in
    // tree/a/deep, and nothing from f3 on after the third read failed.
    EXPECT_EQ(ListTree(workspace_.Path()), c.tree) << c.name;
    // Just the case whose third read fails leaves this file; the others never get that far. Files
    // completed before the failure must be whole.
    if (Exists(local_ + "out/f1")) {
      EXPECT_EQ(ReadFile(local_ + "out/f1"), "content of f1") << c.name;
      EXPECT_EQ(ReadFile(local_ + "out/f2"), "content of f2") << c.name;
    }
    // The next case expects to start without "out", and some expect it never to appear.
    std::filesystem::remove_all(local_ + "out");
  }
}

// A site of a few hundred files in a few directories, with times of their own; the paths of its
// files.
std::vector<std::string> MakeSite(const std::string& root) {
  std::vector<std::string> files = {"empty", "two-reads"};
  WriteFile(root + "/empty", "");
  WriteFile(root + "/two-reads", PatternBytes(40000, 9));
  // File 5 becomes d5/e1/f5 and file 6, a multiple of three, d6/f6. Sizes run from 100 to 11163
  // bytes, all below the 32768 at which a second progress line would appear. Because of the two
  // names already in the list, file i stands at index i + 2.
  for (int i = 0; i < 300; ++i) {
    std::string path = "d" + std::to_string(i % 7) +
                       (i % 3 == 0 ? "" : "/e" + std::to_string(i % 2)) + "/f" + std::to_string(i);
    WriteFile(root + "/" + path, PatternBytes(100 + i * 37, i));
    files.push_back(path);
  }
  // Each file gets a different time, so a time set on the wrong copy shows up when the maps are
  // compared.
  for (std::size_t i = 0; i < files.size(); ++i) {
    SetModificationTime(root + "/" + files[i], 1'600'000'000 + static_cast<std::int64_t>(i));
  }
  return files;
}

TEST_F(DownloadTest, ReRunsOpenOnlyWhatChanged) {
  const std::string site = remote_ + "site";
  const std::string copy = local_ + "copy";
  std::vector<std::string> files = MakeSite(site);
  std::string fullCopy;  // the lines of the first copy, which every later run prints again
  // Downloads the site over the same copy each time, then checks output, contents and times. The
  // counts come back through a parameter because the ASSERT macros need a function that returns
  // nothing.
  auto run = [&](const std::string& what, std::map<std::uint8_t, int>& counts) {
    auto counted = std::make_shared<std::map<std::uint8_t, int>>();
    auto rounds = std::make_shared<int>(0);
    auto client = StartClient(std::make_unique<sftp_test::LockstepChannel>(
        std::make_unique<RequestCounter>(sftp_test::SpawnSftpServer(server_.Path()), counted),
        rounds));
    ASSERT_TRUE(client) << what;
    // Drops the packets of the handshake, so the counts hold the download's own requests.
    counted->clear();
    platform::Status status;
    std::string output = CaptureStdout([&] { status = DownloadDirectory(*client, "site", copy); });
    ASSERT_TRUE(status) << what << ": " << status.error();
    // The first run sets the reference. In later runs a file that was kept must print the same
    // lines as one that was fetched.
    if (fullCopy.empty()) fullCopy = output;
    EXPECT_EQ(FirstDifference(output, fullCopy), "") << what;
    counts = *counted;
    for (const std::string& file : files) {
      ASSERT_TRUE(ReadFile(copy + "/" + file) == ReadFile(site + "/" + file))
          << what << ": " << file;
    }
    EXPECT_EQ(ModificationTimes(copy), ModificationTimes(site)) << what;
  };
  std::map<std::uint8_t, int> counts;
  run("first copy", counts);
  // One open for each of the 302 files: the 300 numbered ones, the empty one and the one that
  // takes two reads.
  EXPECT_EQ(counts[platform::sftp::kOpen], static_cast<int>(files.size()));
  std::map<std::string, ino_t> inodes = Inodes(copy);

  // The cases run on one site and one copy, each starting from what the one before left. "Nothing
  // changed" comes first because it compares inodes with the first copy, and the directory case
  // comes last because after it the download fails.
  struct Case {
    const char* name;
    std::function<void()> change;
    int opens;  // each of them followed by its reads; the listing's attributes stand for a
                // file that one read brings whole, which needs no FSTAT
  } cases[] = {
      {"nothing changed", [] {}, 0},
      {"one file longer on the server, one with only a new time",
       [&] {
         // The rewritten file still fits in one step, so its printed line stays at 100% and the
         // output still equals the first run's.
         WriteFile(site + "/" + files[12], ReadFile(site + "/" + files[12]) + "more");
         SetModificationTime(site + "/" + files[12], 1'700'000'000);
         SetModificationTime(site + "/" + files[6], 1'700'000'001);
       },
       2},
      {"the same content with a new time on the server",
       [&] { SetModificationTime(site + "/two-reads", 1'700'000'002); }, 1},
      {"the user edited a local file, keeping its size",
       [&] {
         std::string edited = ReadFile(copy + "/" + files[7]);
         // Flips one bit of the first byte: the size stays, and rewriting the file gives it a new
         // local time. That time is all that tells the walk to fetch it again.
         edited[0] = static_cast<char>(edited[0] ^ 1);
         WriteFile(copy + "/" + files[7], edited);
       },
       1},
      {"a local file's time differs by less than a second",
       [&] {
         struct stat info {};
         ASSERT_EQ(::stat((copy + "/" + files[8]).c_str(), &info), 0);
         // Same second and size as on the server but 0.4 s later. The protocol's times are whole
         // seconds, so such a file counts as unchanged and is not opened.
         struct timespec times[2] = {{info.st_mtime, 400'000'000}, {info.st_mtime, 400'000'000}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (copy + "/" + files[8]).c_str(), times, 0), 0);
       },
       0},
      {"a local file removed", [&] { ::unlink((copy + "/" + files[2]).c_str()); }, 1},
      {"a local link in a file's place, with the file's size and time",
       [&] {
         WriteFile(local_ + "outside", ReadFile(site + "/" + files[3]));
         // With size and time both matching, a check that followed the link would take the file as
         // unchanged. One open is expected, and afterwards a regular file must stand in the link's
         // place.
         SetModificationTime(local_ + "outside", ModificationTimes(site)[files[3]]);
         ::unlink((copy + "/" + files[3]).c_str());
         ASSERT_EQ(::symlink((local_ + "outside").c_str(), (copy + "/" + files[3]).c_str()), 0);
       },
       1},
      {"a local file that is now a directory",
       [&] {
         ::unlink((copy + "/" + files[4]).c_str());
         ::mkdir((copy + "/" + files[4]).c_str(), 0755);
       },
       1},
  };
  for (const Case& c : cases) {
    c.change();
    // This case cannot go through run, which requires the download to succeed.
    if (std::string(c.name) == "a local file that is now a directory") {
      // The copy stops there, as it always has: a directory is not replaced.
      auto client = RealClient();
      ASSERT_TRUE(client);
      platform::Status status;
      CaptureStdout([&] { status = DownloadDirectory(*client, "site", copy); });
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().Text(), "open " + copy + "/" + files[4] + ": is a directory")
          << c.name;
      continue;
    }
    run(c.name, counts);
    int opens = counts[platform::sftp::kOpen];
    // The READ figure is copied from the counts themselves when files were opened, so this
    // comparison fixes OPEN, FSTAT and STAT, and READ just when it must be 0. The lower bound on
    // reads is checked separately below.
    EXPECT_EQ(FileRequests(counts),
              "OPEN " + std::to_string(c.opens) + ", FSTAT 0" +
                  (c.opens == 0 ? ", READ 0"
                                : ", READ " + std::to_string(counts[platform::sftp::kRead])) +
                  ", STAT 0")
        << c.name;
    EXPECT_EQ(opens, c.opens) << c.name;
    if (c.opens > 0) {
      EXPECT_GE(counts[platform::sftp::kRead], c.opens) << c.name;
    }
    // Only the listings go out for the files kept.
    EXPECT_GT(counts[platform::sftp::kOpendir], 0) << c.name;
    if (std::string(c.name) == "nothing changed") {
      EXPECT_EQ(Inodes(copy), inodes) << c.name;  // nothing was written again
    }
  }
  EXPECT_EQ(ReadFile(local_ + "outside"), ReadFile(site + "/" + files[3]));  // the link's target
}

TEST_F(DownloadTest, FilesListedWithoutASizeAreCopiedEveryTime) {
  for (const char* name : {"a", "b", "c"}) WriteFile(remote_ + "site/" + name, name);
  // The second pass starts with a complete copy. Since the listing gives no size to compare, all
  // three files are expected to be opened again.
  for (int pass = 0; pass < 2; ++pass) {
    {
      auto client = HostileClient({"no-size=1"});
      ASSERT_TRUE(client);
      platform::Status status;
      CaptureStdout([&] { status = DownloadDirectory(*client, "site", local_ + "copy"); });
      ASSERT_TRUE(status) << status.error();
    }
    EXPECT_NE(Stats().find("open site/a\nopen site/b\nopen site/c\n"), std::string::npos)
        << "pass " << pass << "\n"
        << Stats();
  }
}

// Sets the process's umask for the life of the object.
class UmaskFor {
 public:
  // umask returns the mask it replaces, so one call both sets the new mask and saves the old one.
  // The mask is process-wide, and the destructor restores it even when an assertion leaves the
  // test early.
  explicit UmaskFor(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskFor() { ::umask(saved_); }
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t saved_;
};

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  // This value lies above 07777, so a missing file can never match an expected mode.
  if (::lstat(path.c_str(), &info) != 0) return 01000000;
  return info.st_mode & 07777;
}

TEST_F(DownloadTest, CopiesTakeTheServersModesAndTimes) {
  UmaskFor umask(022);
  struct Case {
    std::string path;  // under the site; a trailing "/" for a directory
    mode_t server;
    mode_t local;
  } cases[] = {
      {"secret.php", 0600, 0600},
      {"script.sh", 0755, 0755},
      {"group.txt", 0640, 0640},
      {"open.txt", 0666, 0644},  // less the umask
      {"setuid", 04755, 0755},   // never setuid, setgid or sticky
      {"readonly", 0444, 0444},
      {"private/", 0700, 0700},
      {"shared/", 0777, 0755},
      {"readonly-dir/", 0555, 0755},  // the owner keeps read, write and search
      {"sticky/", 01777, 0755},
      {"earlier-wider.txt", 0600, 0600},  // an earlier local copy was 0644
      {"kept-earlier.txt", 0640, 0640},   // unchanged, but the server's mode changed
  };
  const std::string site = remote_ + "site";
  const std::string copy = local_ + "copy";
  // Access and modification times as the server gives them, before the download reads the files
  // (which may change their access time there).
  std::map<std::string, std::pair<time_t, time_t>> serverTimes;
  // Each file gets its own modification time, 7 seconds after the one before, and an access time
  // 1000 seconds later than that. Swapped times or times from another file would therefore be
  // noticed.
  time_t time = 1'500'000'000;
  for (const Case& c : cases) {
    std::string path = site + "/" + c.path;
    if (c.path.ends_with("/")) {
      // The file inside makes the walk write into the directory, so the local one must be writable
      // while it is filled, even for a directory that is 0555 on the server.
      WriteFile(path + "inside", "in " + c.path);
    } else {
      WriteFile(path, "content of " + c.path);
      struct timespec times[2] = {{time + 1000, 0}, {time, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      serverTimes[c.path] = {time + 1000, time};
      time += 7;
    }
  }
  // The content differs from the server's, so this file is fetched again, and the result must not
  // keep the wider mode set below.
  WriteFile(copy + "/earlier-wider.txt", "an earlier copy");
  ::chmod((copy + "/earlier-wider.txt").c_str(), 0644);
  // Same content here and, a few lines on, the same time: the file counts as unchanged and just
  // its mode has to be corrected, from 0644 to 0640.
  WriteFile(copy + "/kept-earlier.txt", "content of kept-earlier.txt");
  ::chmod((copy + "/kept-earlier.txt").c_str(), 0644);
  struct stat server {};
  ASSERT_EQ(::stat((site + "/kept-earlier.txt").c_str(), &server), 0);
  SetModificationTime(copy + "/kept-earlier.txt", server.st_mtime);
  ino_t keptInode = Inodes(copy)["kept-earlier.txt"];
  // The modes are set once everything has been written; a directory at 0555 or a file at 0444
  // could refuse the writes above.
  for (const Case& c : cases) ASSERT_EQ(::chmod((site + "/" + c.path).c_str(), c.server), 0);

  auto client = RealClient();
  ASSERT_TRUE(client);
  platform::Status status;
  CaptureStdout([&] { status = DownloadDirectory(*client, "site", copy); });
  ASSERT_TRUE(status) << status.error();
  for (const Case& c : cases) {
    std::string local = copy + "/" + c.path;
    // For example, 0666 less the umask 022 gives 0644, 01777 loses the sticky bit and then becomes
    // 0755, and 0555 with the owner's 0700 added gives 0755.
    EXPECT_EQ(ModeOf(local), c.local) << c.path << ": " << std::oct << ModeOf(local);
    if (c.path.ends_with("/")) continue;
    struct stat got {};
    ASSERT_EQ(::stat(local.c_str(), &got), 0);
    EXPECT_EQ(got.st_mtime, serverTimes[c.path].second) << c.path;
    // This file is not fetched, so its access time is not expected to follow the server's.
    if (c.path != "kept-earlier.txt") {
      EXPECT_EQ(got.st_atime, serverTimes[c.path].first) << c.path;
    }
    EXPECT_EQ(ReadFile(local), "content of " + c.path) << c.path;
  }
  // The same inode shows that the mode was changed on the file in place, without a new copy.
  EXPECT_EQ(Inodes(copy)["kept-earlier.txt"], keptInode);

  // A single file the same way.
  std::string dump = local_ + "dumps/secret.php";
  CaptureStdout([&] { status = DownloadFile(*client, "site/secret.php", dump); });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(ModeOf(dump), 0600u);
  EXPECT_EQ(ModificationTimes(local_ + "dumps")["secret.php"], serverTimes["secret.php"].second);
}

TEST_F(DownloadTest, ReplacedFilesShareTheirFlushes) {
  const std::string site = remote_ + "site";
  const std::string copy = local_ + "copy";
  std::vector<std::string> files = MakeSite(site);
  // A skipped entry among them: its line is held in its place too.
  ASSERT_EQ(::mkfifo((site + "/d3/pipe").c_str(), 0644), 0);
  // Returns the output, so failures are recorded with EXPECT and a missing client ends the run
  // with an empty text.
  auto run = [&](const std::string& what) {
    auto client = RealClient();
    EXPECT_TRUE(client) << what;
    if (!client) return std::string();
    platform::Status status;
    std::string output = CaptureStdout([&] { status = DownloadDirectory(*client, "site", copy); });
    EXPECT_TRUE(status) << what << ": " << status.error();
    return output;
  };
  // The counters are shared by the whole process, so they are set to zero right before each
  // measured run.
  syncfsCalls = fdatasyncCalls = 0;
  std::string first = run("first copy");
  EXPECT_NE(first.find("Ignoré (tube nommé): " + copy + "/d3/pipe\n"), std::string::npos);
  // New files have no earlier copy to lose: no flush.
  EXPECT_EQ(syncfsCalls, 0);
  EXPECT_EQ(fdatasyncCalls, 0);

  // Every file changes; the empty one only in time, so that every line stays the same.
  for (const std::string& file : files) {
    if (file == "empty") {
      // A byte added to this file would turn its "0 bytes" line into a percentage and break the
      // comparison with the first output.
      SetModificationTime(site + "/" + file, 1'700'000'000);
    } else {
      // One byte more leaves the printed lines as they were: for the file of 40001 bytes the first
      // step gives 81.918%, still shown as 81.92%.
      WriteFile(site + "/" + file, ReadFile(site + "/" + file) + "!");
    }
  }
  syncfsCalls = fdatasyncCalls = 0;
  std::string again = run("every file changed");
  EXPECT_EQ(FirstDifference(again, first), "");
  for (const std::string& file : files) {
    ASSERT_TRUE(ReadFile(copy + "/" + file) == ReadFile(site + "/" + file)) << file;
  }
  // No file is flushed on its own: the flushes of the file system are shared by the files that
  // were written while the one before ran, as many as the disk's speed calls for.
  EXPECT_EQ(fdatasyncCalls, 0);
  EXPECT_GE(syncfsCalls, 1);
  EXPECT_LE(syncfsCalls, static_cast<int>(files.size())) << syncfsCalls;

  // A single file over an earlier copy is flushed on its own.
  auto client = RealClient();
  ASSERT_TRUE(client);
  syncfsCalls = fdatasyncCalls = 0;
  platform::Status status;
  // The target is another file's earlier copy, so there is content to lose; with no other files to
  // share a flush with, one fdatasync is expected.
  CaptureStdout([&] { status = DownloadFile(*client, "site/empty", copy + "/two-reads"); });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(fdatasyncCalls, 1);
  EXPECT_EQ(syncfsCalls, 0);
}

// A failure while replaced files wait for their flush: the ones before it are the new copies,
// with their completion lines; it and those after it keep their earlier copies; nothing partial
// stays.
TEST_F(DownloadTest, FailureAmongWaitingFilesKeepsEarlierCopies) {
  const std::vector<std::string> names = {"f1", "f2", "f3", "f4", "f5"};
  // Each new content is 6 bytes long. A link cut after 10 lets the first file through and falls
  // inside the second, as 6 + 6 is 12.
  for (const std::string& name : names) WriteFile(remote_ + "five/" + name, "new " + name);
  struct Case {
    const char* name;
    std::vector<std::string> server;
    std::string want;
    std::size_t renewed;  // files that come new, from the first
  } cases[] = {
      {"third read fails",
       {"status-read=4", "status-at=3", "msg=disk"},
       R"(read five/f3: sftp: "disk" (SSH_FX_FAILURE))",
       2},
      {"fourth open refused",
       {"status-open=3", "status-at=4"},
       "open five/f4: permission denied",
       3},
      {"link cut in the second file",
       {"cut-after=10"},
       "sftp: the connection closed in the middle of a packet",
       1},
  };
  for (const Case& c : cases) {
    // The case before may have renewed some files, so each case starts again with five earlier
    // copies.
    std::filesystem::remove_all(local_ + "out");
    for (const std::string& name : names)
      WriteFile(local_ + "out/" + name, "an earlier copy of " + name);
    std::string output;
    {
      auto client = HostileClient(c.server);
      ASSERT_TRUE(client) << c.name;
      platform::Status status;
      output = CaptureStdout([&] { status = DownloadDirectory(*client, "five", local_ + "out"); });
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().Text(), c.want) << c.name;
    }
    std::string completions;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string path = local_ + "out/" + names[i];
      // Files before the failing one must hold the new content and add their completion line, in
      // order; from the failing one on, the earlier content must be untouched.
      if (i < c.renewed) {
        EXPECT_EQ(ReadFile(path), "new " + names[i]) << c.name << ": " << names[i];
        completions += Completion(path);
      } else {
        EXPECT_EQ(ReadFile(path), "an earlier copy of " + names[i]) << c.name << ": " << names[i];
      }
    }
    std::string shown;
    // Picks the completion lines out of the output and drops the progress between them. Each piece
    // runs from the newline before the word to the newline that ends the line, the same form that
    // Completion builds.
    for (std::size_t at = 0; (at = output.find("\nTéléchargement", at)) != std::string::npos;) {
      std::size_t end = output.find('\n', at + 1);
      shown += output.substr(at, end + 1 - at);
      at = end + 1;
    }
    // Equal texts mean the right lines in the right order, and no completion announced for a file
    // that kept its earlier copy.
    EXPECT_EQ(shown, completions) << c.name;
    for (const std::string& entry : ListTree(local_ + "out")) {
      EXPECT_EQ(entry.find(".part"), std::string::npos) << c.name << ": " << entry;
    }
  }
}

}  // namespace
}  // namespace simply_ssh
