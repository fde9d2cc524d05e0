// The tree walk against the real sftp-server and our hostile one: what each entry carries, the
// copy question and the requests that a file answered "no" does not cost, the open tried again
// after the server refused it ahead, and the files kept open ahead sized from the server's
// handle limit, and the listings guessed ahead.
#include "platform/sftp/tree_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/platform/sftp/pipe_channel.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace platform::sftp {
namespace {

using test_support::PatternBytes;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Reads `file` to its end; the error text in place of the content when a read fails.
std::string Drain(File& file) {
  std::string content;
  std::vector<std::byte> buffer(32768);
  for (;;) {
    ReadResult result = file.Read(buffer);
    content.append(reinterpret_cast<const char*>(buffer.data()), result.Count());
    if (result.IsEndOfFile()) return content;
    if (result.IsFailure()) return "error: " + result.GetError().Text();
  }
}

std::unique_ptr<Client> StartOrDie(std::unique_ptr<Channel> channel) {
  auto client = Client::Start(std::move(channel));
  EXPECT_TRUE(client) << client.error();
  return client ? std::move(*client) : nullptr;
}

// What a walk gave: one line per entry ("d site", "f site/a", "k site/b" for a file not to be
// copied, "s site/p" for a skipped one), the content of each file copied, and the walk's error.
struct Walked {
  std::vector<std::string> lines;
  std::map<std::string, std::string> contents;
  std::string error;
};

Walked WalkAll(TreeWalk& walk) {
  Walked walked;
  for (;;) {
    auto entry = walk.Next();
    if (!entry) {
      walked.error = entry.error().Text();
      return walked;
    }
    if (!*entry) return walked;
    const TreeWalk::Entry& e = **entry;
    switch (e.kind) {
      case TreeWalk::Kind::kDirectory:
        walked.lines.push_back("d " + e.remotePath);
        break;
      case TreeWalk::Kind::kSkipped:
        walked.lines.push_back("s " + e.remotePath);
        break;
      case TreeWalk::Kind::kFile: {
        walked.lines.push_back((e.copy ? "f " : "k ") + e.remotePath);
        if (!e.copy) break;
        auto file = walk.TakeFile();
        if (!file) {
          walked.error = file.error().Text();
          return walked;
        }
        walked.contents[e.remotePath] = Drain(**file);
        break;
      }
    }
  }
}

// Sets the access and modification times of `path` (not following a link), in whole seconds.
void SetTimes(const std::string& path, time_t atime, time_t mtime) {
  timespec times[2] = {{atime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// "size 6 mode 0600 atime 1600000001 mtime 1600000002", with "-" for what is missing.
std::string Describe(const Attributes& attributes) {
  auto field = [](const auto& value) { return value ? std::to_string(*value) : "-"; };
  char mode[16] = "-";
  if (attributes.permissions) std::snprintf(mode, sizeof mode, "%o", *attributes.permissions);
  return "size " + field(attributes.size) + " mode " + mode + " atime " + field(attributes.atime) +
         " mtime " + field(attributes.mtime);
}

std::string Describe(const struct stat& info) {
  return Describe(Attributes{static_cast<std::uint64_t>(info.st_size), info.st_mode,
                             static_cast<std::uint32_t>(info.st_atime),
                             static_cast<std::uint32_t>(info.st_mtime)});
}

TEST(WalkBoundsForServer, SizedFromTheHandleLimit) {
  struct Case {
    WalkBounds bounds;
    std::optional<std::uint64_t> maxOpenHandles;
    std::size_t files;
    std::size_t listings;
  } cases[] = {
      {{}, std::nullopt, 512, 128},
      {{}, 19995, 4096, 512},
      {{}, 4400, 4096, 288},
      {{.maxListingsWithRoom = 128}, 19995, 4096, 128},
      {{}, 1019, 875, 128},
      {{}, 100, 59, 25},
      {{}, 20, 1, 5},
      {{}, 1, 1, 1},
      {{.maxFilesAhead = 7}, 100, 7, 128},
      {{.maxListingsInFlight = 4}, 1019, 999, 4},
  };
  for (const Case& c : cases) {
    std::string name = "files " + std::to_string(c.bounds.maxFilesAhead) + ", handles " +
                       (c.maxOpenHandles ? std::to_string(*c.maxOpenHandles) : "unknown");
    WalkBounds sized = ForServer(c.bounds, c.maxOpenHandles);
    EXPECT_EQ(sized.maxFilesAhead, c.files) << name;
    EXPECT_EQ(sized.maxListingsInFlight, c.listings) << name;
    EXPECT_EQ(sized.maxBytesAhead, c.bounds.maxBytesAhead) << name;
  }
}

class RealServerWalk : public testing::Test {
 protected:
  std::unique_ptr<Client> Start() {
    return StartOrDie(std::make_unique<sftp_test::RequestLog>(
        std::make_unique<sftp_test::LockstepChannel>(sftp_test::SpawnSftpServer(root_.Path()),
                                                     rounds_),
        requests_));
  }
  std::string Path(const std::string& relative) const { return root_.Path() + "/" + relative; }

  TempDir root_;
  std::shared_ptr<int> rounds_ = std::make_shared<int>(0);
  std::shared_ptr<sftp_test::RequestLog::Record> requests_ =
      std::make_shared<sftp_test::RequestLog::Record>();
};

// Each entry carries what the listing says of it (for a link, what its target is), and the copy
// question comes once for each regular file, before anything is sent for it, with the attributes
// that the entry comes out with.
TEST_F(RealServerWalk, EntriesCarryTheirAttributesAndFilesAreAskedAboutFirst) {
  WriteFile(Path("site/a.txt"), "alpha\n");
  WriteFile(Path("site/run.sh"), "#!/bin/sh\n");
  WriteFile(Path("site/empty"), "");
  WriteFile(Path("site/sub/b.txt"), PatternBytes(70000, 1));
  WriteFile(Path("site/sub/deeper/c.txt"), "c");
  ASSERT_EQ(::mkdir(Path("site/void").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("a.txt", Path("site/link").c_str()), 0);
  ASSERT_EQ(::symlink("sub", Path("site/dirlink").c_str()), 0);
  ASSERT_EQ(::chmod(Path("site/a.txt").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(Path("site/run.sh").c_str(), 0755), 0);
  const char* all[] = {
      "site/a.txt",      "site/run.sh",           "site/empty", "site/sub", "site/sub/b.txt",
      "site/sub/deeper", "site/sub/deeper/c.txt", "site/void"};
  // Access times ahead of the clock, which reading does not move (relatime), and modification
  // times long past.
  time_t atime = ::time(nullptr) + 10 * 86400;
  time_t mtime = 1600000000;
  for (const char* path : all) {
    SetTimes(Path(path), atime++, mtime);
    mtime += 100;
  }

  // What each entry should say: "KIND attributes", from the server's own files.
  struct Case {
    std::string path;
    char kind;
    bool follow;  // the target's attributes
  } cases[] = {
      {"site/a.txt", 'f', false},
      {"site/run.sh", 'f', false},
      {"site/empty", 'f', false},
      {"site/link", 'f', true},
      {"site/dirlink", 's', true},
      {"site/sub", 'd', false},
      {"site/sub/b.txt", 'f', false},
      {"site/sub/deeper", 'd', false},
      {"site/sub/deeper/c.txt", 'f', false},
      {"site/void", 'd', false},
  };
  std::map<std::string, std::string> want{{"site", "d size - mode - atime - mtime -"}};
  std::map<std::string, std::string> wantAsked;
  for (const Case& c : cases) {
    struct stat info {};
    int got = c.follow ? ::stat(Path(c.path).c_str(), &info) : ::lstat(Path(c.path).c_str(), &info);
    ASSERT_EQ(got, 0) << c.path;
    want[c.path] = std::string(1, c.kind) + " " + Describe(info);
    if (c.kind == 'f') wantAsked[c.path] = Describe(info) + " copy 1";
  }

  auto client = Start();
  ASSERT_TRUE(client);
  std::map<std::string, std::string> asked;
  std::vector<std::string> openedBeforeAsked;
  TreeWalk walk(*client, "site", "copy", {}, [&](const TreeWalk::Entry& entry) {
    EXPECT_EQ(asked.count(entry.remotePath), 0u) << entry.remotePath << " asked twice";
    asked[entry.remotePath] = Describe(entry.attributes) + " copy " + std::to_string(entry.copy);
    EXPECT_EQ(entry.localPath, "copy" + entry.remotePath.substr(4)) << entry.remotePath;
    for (const std::string& sent : requests_->paths) {
      if (sent == "OPEN " + entry.remotePath) openedBeforeAsked.push_back(entry.remotePath);
    }
    return true;
  });
  std::map<std::string, std::string> got;
  for (;;) {
    auto entry = walk.Next();
    ASSERT_TRUE(entry) << entry.error();
    if (!*entry) break;
    const TreeWalk::Entry& e = **entry;
    char kind = e.kind == TreeWalk::Kind::kDirectory ? 'd'
                : e.kind == TreeWalk::Kind::kFile    ? 'f'
                                                     : 's';
    got[e.remotePath] = std::string(1, kind) + " " + Describe(e.attributes);
    EXPECT_TRUE(e.copy) << e.remotePath;
    if (kind != 'f') continue;
    auto file = walk.TakeFile();
    ASSERT_TRUE(file) << file.error();
    // The open file's own attributes say the same.
    auto stat = (*file)->Stat();
    ASSERT_TRUE(stat) << stat.error();
    EXPECT_EQ("f " + Describe(*stat), got[e.remotePath]) << e.remotePath;
    EXPECT_EQ(Drain(**file), ReadFile(Path(e.remotePath))) << e.remotePath;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(asked, wantAsked);
  EXPECT_EQ(openedBeforeAsked, std::vector<std::string>{});
}

// A small file's listed attributes stand in for its FSTAT, once its first read shows the listed
// size. A file that changed size after its listing (here: as the walk asks about it, before its
// OPEN) is asked for its attributes all the same, and comes whole, with its new size and time;
// one rewritten at the same size keeps the listed time, which differs from the server's and so
// has it copied again by the next run.
TEST_F(RealServerWalk, AFileChangedSinceItsListingIsAskedForItsAttributes) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // written as the walk asks about the file, with a new time
    bool asked;         // an FSTAT goes out for it
  } cases[] = {
      {"site/same", "12345", "12345", false},
      {"site/rewritten", "12345", "54321", false},
      {"site/grown", "abc", PatternBytes(5000, 1), true},
      {"site/shrunk", PatternBytes(3000, 2), "x", true},
      {"site/emptied", "abc", "", true},
      {"site/filled", "", "now full", true},
  };
  std::map<std::string, const Case*> byPath;
  for (const Case& c : cases) {
    WriteFile(Path(c.name), c.before);
    SetTimes(Path(c.name), 1600000000, 1600000000);
    byPath[c.name] = &c;
  }
  auto client = Start();
  ASSERT_TRUE(client);
  TreeWalk walk(*client, "site", "copy", {}, [&](const TreeWalk::Entry& entry) {
    const Case& c = *byPath.at(entry.remotePath);
    if (c.after != c.before) {
      WriteFile(Path(c.name), c.after);
      SetTimes(Path(c.name), 1700000000, 1700000000);
    }
    return true;
  });
  int files = 0;
  for (;;) {
    auto entry = walk.Next();
    ASSERT_TRUE(entry) << entry.error();
    if (!*entry) break;
    if ((*entry)->kind != TreeWalk::Kind::kFile) continue;
    const Case& c = *byPath.at((*entry)->remotePath);
    ++files;
    auto file = walk.TakeFile();
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    auto stat = (*file)->Stat();
    ASSERT_TRUE(stat) << c.name << ": " << stat.error();
    bool resized = c.after.size() != c.before.size();
    EXPECT_EQ(stat->size, c.after.size()) << c.name;
    EXPECT_EQ(stat->mtime, resized ? 1700000000u : 1600000000u) << c.name;
    EXPECT_EQ(Drain(**file), c.after) << c.name;
  }
  EXPECT_EQ(files, 6);
  int asked = 0;
  for (const Case& c : cases) asked += c.asked ? 1 : 0;
  EXPECT_EQ(requests_->Count("FSTAT"), asked);
  EXPECT_EQ(requests_->Count("OPEN"), 6);
}

// A tree of a few hundred files copied earlier: the question compares each with its local copy
// by size and modification time, as a re-run does. Unchanged files cost no request at all: only
// the listings are sent (OPENDIR, READDIR, CLOSE). Files that changed are opened, and only those.
TEST_F(RealServerWalk, FilesAnsweredNoCostNoRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> grown;       // more content on the server
    std::vector<std::string> touched;     // the same content, another modification time
    std::map<std::string, int> requests;  // by type, READDIR aside
    bool guess;                           // the walk guesses the subdirectories from the local copy
    // Round trips on a link where each costs as much as the slowest: the handshake, then two a
    // level of the tree (OPENDIR, READDIR) whatever its file count, the limits asked for with
    // the first OPENDIR; the changed files add their OPEN, then their READ (the listing's
    // attributes stand for files that one read brings whole). With guesses, every listing
    // starts with the root's or as soon as the server's limits are known, whatever the depth.
    int rounds;
  } cases[] = {
      {"nothing changed",
       {},
       {},
       {{"INIT", 1}, {"EXTENDED", 1}, {"OPENDIR", 17}, {"CLOSE", 17}},
       false,
       7},
      {"one grown and one touched",
       {"site/d3/f07"},
       {"site/d5/sub/f02"},
       {{"INIT", 1}, {"EXTENDED", 1}, {"OPENDIR", 17}, {"OPEN", 2}, {"READ", 2}, {"CLOSE", 19}},
       false,
       9},
      {"nothing changed, guessed",
       {},
       {},
       {{"INIT", 1}, {"EXTENDED", 1}, {"OPENDIR", 17}, {"CLOSE", 17}},
       true,
       4},
      {"one grown and one touched, guessed",
       {"site/d3/f07"},
       {"site/d5/sub/f02"},
       {{"INIT", 1}, {"EXTENDED", 1}, {"OPENDIR", 17}, {"OPEN", 2}, {"READ", 2}, {"CLOSE", 19}},
       true,
       5},
  };
  for (const Case& c : cases) {
    TempDir server;
    TempDir local;
    // 10 directories of 20 files, 6 of them with a subdirectory of 15 more: 290 files.
    std::vector<std::string> files;
    for (int d = 0; d < 10; ++d) {
      for (int f = 0; f < (d < 6 ? 35 : 20); ++f) {
        char name[64];
        std::snprintf(name, sizeof name, f < 20 ? "site/d%d/f%02d" : "site/d%d/sub/f%02d", d,
                      f < 20 ? f : f - 20);
        files.push_back(name);
      }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string content = PatternBytes(100 + 37 * i, static_cast<unsigned>(i));
      for (const std::string& where : {server.Path(), local.Path()}) {
        WriteFile(where + "/" + files[i], content);
        SetTimes(where + "/" + files[i], 1600000000, 1600000000 + static_cast<time_t>(i));
      }
    }
    for (const std::string& path : c.grown) {
      std::string content = ReadFile(server.Path() + "/" + path) + "more";
      WriteFile(server.Path() + "/" + path, content);
      SetTimes(server.Path() + "/" + path, 1600000000, 1700000000);
    }
    for (const std::string& path : c.touched) {
      SetTimes(server.Path() + "/" + path, 1600000000, 1700000000);
    }

    auto requests = std::make_shared<sftp_test::RequestLog::Record>();
    auto rounds = std::make_shared<int>(0);
    Walked walked;
    {
      auto client = StartOrDie(std::make_unique<sftp_test::RequestLog>(
          std::make_unique<sftp_test::LockstepChannel>(sftp_test::SpawnSftpServer(server.Path()),
                                                       rounds),
          requests));
      ASSERT_TRUE(client) << c.name;
      std::string copy = local.Path() + "/site";
      TreeWalk walk(
          *client, "site", copy, {},
          [](const TreeWalk::Entry& entry) {
            struct stat info {};
            bool same = ::lstat(entry.localPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                        entry.attributes.size && entry.attributes.mtime &&
                        *entry.attributes.size == static_cast<std::uint64_t>(info.st_size) &&
                        *entry.attributes.mtime == static_cast<std::uint32_t>(info.st_mtime);
            return !same;
          },
          c.guess ? TreeWalk::DirectoryGuess(Subdirectories) : TreeWalk::DirectoryGuess());
      walked = WalkAll(walk);
    }
    EXPECT_EQ(walked.error, "") << c.name;
    std::map<std::string, int> counts = requests->counts;
    EXPECT_GE(counts["READDIR"], 17) << c.name;
    counts.erase("READDIR");
    EXPECT_EQ(counts, c.requests) << c.name;
    EXPECT_EQ(*rounds, c.rounds) << c.name;

    // Every file comes out in its place; those that changed come with their new content.
    std::set<std::string> changed(c.grown.begin(), c.grown.end());
    changed.insert(c.touched.begin(), c.touched.end());
    std::vector<std::string> wantFiles;
    std::map<std::string, std::string> wantContents;
    for (const std::string& line : walked.lines) {
      if (line[0] != 'f' && line[0] != 'k') continue;
      std::string path = line.substr(2);
      wantFiles.push_back((changed.count(path) ? "f " : "k ") + path);
      if (changed.count(path)) wantContents[path] = ReadFile(server.Path() + "/" + path);
    }
    std::vector<std::string> gotFiles;
    std::copy_if(walked.lines.begin(), walked.lines.end(), std::back_inserter(gotFiles),
                 [](const std::string& line) { return line[0] == 'f' || line[0] == 'k'; });
    EXPECT_EQ(gotFiles.size(), files.size()) << c.name;
    EXPECT_EQ(gotFiles, wantFiles) << c.name;
    EXPECT_EQ(walked.contents, wantContents) << c.name;
  }
}

TEST_F(RealServerWalk, AFileAnsweredNoHasNoFileToTake) {
  WriteFile(Path("site/kept"), "kept");
  WriteFile(Path("site/x\x1b"), "x");
  auto client = Start();
  ASSERT_TRUE(client);
  TreeWalk walk(*client, "site", "copy", {}, [](const TreeWalk::Entry&) { return false; });
  std::vector<std::string> errors;
  for (;;) {
    auto entry = walk.Next();
    ASSERT_TRUE(entry) << entry.error();
    if (!*entry) break;
    if ((*entry)->kind != TreeWalk::Kind::kFile) continue;
    EXPECT_FALSE((*entry)->copy) << (*entry)->remotePath;
    auto file = walk.TakeFile();
    ASSERT_FALSE(file) << (*entry)->remotePath;
    errors.push_back(file.error().Text());
  }
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        R"(sftp: "site/kept" is not to be copied: it has no open file)",
                        R"(sftp: "site/x\x1b" is not to be copied: it has no open file)"}));
  EXPECT_EQ(requests_->Count("OPEN"), 0);
}

class HostileWalk : public testing::Test {
 protected:
  // `count` small files in `dirs` directories under "tree" ("tree/d1/f01", ...; directly under
  // "tree" when `dirs` is 0).
  void MakeTree(int dirs, int count) {
    for (int i = 0; i < count; ++i) {
      char name[64];
      if (dirs == 0) {
        std::snprintf(name, sizeof name, "tree/f%02d", i + 1);
      } else {
        std::snprintf(name, sizeof name, "tree/d%02d/f%02d", i % dirs + 1, i / dirs + 1);
      }
      WriteFile(root_.Path() + "/" + name, PatternBytes(100 + i, static_cast<unsigned>(i)));
    }
  }
  std::unique_ptr<Client> Start(std::vector<std::string> options) {
    options.push_back("stats=" + root_.Path() + "/stats");
    return StartOrDie(std::make_unique<sftp_test::LockstepChannel>(
        sftp_test::SpawnHostileServer(root_.Path(), options), std::make_shared<int>(0)));
  }
  // The hostile server's record: "max-open-files" and the like, and how many times each path
  // was opened ("open tree/f01").
  std::map<std::string, int> Stats() {
    std::map<std::string, int> stats;
    std::string text = ReadFile(root_.Path() + "/stats");
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.starts_with("open ") || line.starts_with("opendir ")) {
        ++stats[line];
      } else if (std::size_t space = line.find(' '); space != std::string::npos) {
        stats[line.substr(0, space)] = std::stoi(line.substr(space + 1));
      }
    }
    return stats;
  }

  TempDir root_;
};

// A server out of file descriptors answers an OPEN with a plain failure. A file whose OPEN was
// refused ahead is opened once more when its turn comes; a second refusal, or a refusal of
// another kind, is the walk's error.
TEST_F(HostileWalk, AnOpenRefusedAheadIsTriedAgainOnItsTurn) {
  MakeTree(0, 40);
  struct Case {
    std::vector<std::string> options;
    std::string error;
    int opensOfFirst;  // of tree/f01
    int opensOfLast;   // of tree/f40, when the walk gets there
  } cases[] = {
      {{"refuse-over=8"}, "", 1, 2},
      {{"status-open=4", "msg=Too many open files"},
       R"(open tree/f01: sftp: "Too many open files" (SSH_FX_FAILURE))",
       2,
       1},
      {{"status-open=3", "status-at=1"}, "open tree/f01: permission denied", 1, 1},
  };
  for (const Case& c : cases) {
    std::string name = testing::PrintToString(c.options);
    Walked walked;
    {
      auto client = Start(c.options);
      ASSERT_TRUE(client) << name;
      TreeWalk walk(*client, "tree", "copy");
      walked = WalkAll(walk);
    }
    EXPECT_EQ(walked.error, c.error) << name;
    std::map<std::string, int> stats = Stats();
    EXPECT_EQ(stats["open tree/f01"], c.opensOfFirst) << name;
    EXPECT_EQ(stats["open tree/f40"], c.opensOfLast) << name;
    EXPECT_EQ(stats["open-at-exit"], 0) << name;
    if (!c.error.empty()) continue;
    ASSERT_EQ(walked.contents.size(), 40u) << name;
    for (const auto& [path, content] : walked.contents) {
      EXPECT_TRUE(content == ReadFile(root_.Path() + "/" + path)) << name << " " << path;
      EXPECT_LE(stats["open " + path], 2) << name << " " << path;
    }
  }
}

// Guessed listings change nothing that the walk gives, only when listings leave. A guess of a
// directory that the server does not have, or has as a link, is dropped, and its handle, if the
// server gave one, closed; a guessed listing that failed is listed again once confirmed, and
// comes whole. Here the second OPENDIR, the first guess's, is refused; the guesses under the
// link outnumber the spare handles, so some are still on their way when the link is dropped.
// The walk gives the same entries as one without guesses, and every handle goes back.
TEST_F(HostileWalk, GuessesTheListingsDoNotConfirmAreDropped) {
  MakeTree(4, 12);
  std::vector<std::string> subdirectories;
  for (int i = 1; i <= 20; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "s%02d", i);
    subdirectories.push_back(name);
    WriteFile(root_.Path() + "/tree/d01/" + name + "/f", name);
  }
  ASSERT_EQ(::symlink("d01", (root_.Path() + "/tree/link").c_str()), 0);
  std::map<std::string, std::vector<std::string>> guesses = {
      {"copy", {"d01", "d02", "gone", "link"}},
      {"copy/d01", subdirectories},
      {"copy/link", subdirectories},
      {"copy/gone", {"deep"}},
  };
  auto guess = [&](const std::string& local) {
    auto found = guesses.find(local);
    return found == guesses.end() ? std::vector<std::string>() : found->second;
  };
  Walked plain;
  {
    auto client = Start({});
    ASSERT_TRUE(client);
    TreeWalk walk(*client, "tree", "copy");
    plain = WalkAll(walk);
  }
  ASSERT_EQ(plain.error, "");
  Walked guessed;
  {
    auto client = Start({"status-opendir=3", "status-at=2"});
    ASSERT_TRUE(client);
    TreeWalk walk(*client, "tree", "copy", {}, {}, guess);
    guessed = WalkAll(walk);
  }
  EXPECT_EQ(guessed.error, "");
  EXPECT_EQ(guessed.lines, plain.lines);
  EXPECT_EQ(guessed.contents, plain.contents);
  std::map<std::string, int> stats = Stats();
  // The failed listing's own guesses went with it, and are guessed again.
  EXPECT_EQ(stats["opendir tree/d01"], 2);
  EXPECT_EQ(stats["opendir tree/d01/s20"], 2);
  EXPECT_EQ(stats["opendir tree/d02"], 1);
  EXPECT_EQ(stats["opendir tree/gone"], 1);
  EXPECT_EQ(stats["opendir tree/link"], 1);
  EXPECT_EQ(stats["opendir tree/link/s20"], 1);
  EXPECT_EQ(stats["open-at-exit"], 0);
}

// The files kept open ahead follow the handle limit the server states, which the walk never
// passes, up to more than the 512 kept ahead on a server that states none. The most files open
// at once are those ahead and the one being read.
TEST_F(HostileWalk, FilesAheadFollowTheServersHandleLimit) {
  MakeTree(30, 900);
  struct Case {
    std::vector<std::string> options;
    std::optional<std::uint64_t> limit;
    int mostOpenFiles;
  } cases[] = {
      {{}, std::nullopt, 513},
      {{"limits=261120"}, std::nullopt, 513},
      {{"handles=100"}, 100, 60},
      {{"handles=1000"}, 1000, 857},
  };
  for (const Case& c : cases) {
    std::string name = testing::PrintToString(c.options);
    {
      auto client = Start(c.options);
      ASSERT_TRUE(client) << name;
      EXPECT_EQ(client->MaxOpenHandles(), c.limit) << name;
      TreeWalk walk(*client, "tree", "copy");
      Walked walked = WalkAll(walk);
      EXPECT_EQ(walked.error, "") << name;
      EXPECT_EQ(walked.contents.size(), 900u) << name;
    }
    std::map<std::string, int> stats = Stats();
    EXPECT_EQ(stats["max-open-files"], c.mostOpenFiles) << name;
    if (c.limit) {
      EXPECT_LE(stats["max-open-handles"], static_cast<int>(*c.limit)) << name;
    }
  }
}

// The reads asked for ahead are bounded by their number as well as their bytes: with reads of
// 512 bytes, the 16 MiB that the files ahead may ask for would be 32,768 requests in flight,
// each with its memory on both sides. At most maxReadsAhead go ahead; the file being read keeps
// those it had ahead (at most as many again) and its own window. The tree still comes whole.
TEST_F(HostileWalk, ReadsAheadAreBoundedInNumber) {
  for (int i = 0; i < 40; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "tree/f%02d", i + 1);
    WriteFile(root_.Path() + "/" + name, PatternBytes(64 * 1024, static_cast<unsigned>(i)));
  }
  auto mostReads = std::make_shared<std::size_t>(0);
  auto client = Client::Start(
      std::make_unique<sftp_test::LockstepChannel>(sftp_test::SpawnHostileServer(root_.Path(), {}),
                                                   std::make_shared<int>(0), mostReads),
      {.readLength = 512});
  ASSERT_TRUE(client) << client.error();
  Walked walked;
  {
    TreeWalk walk(**client, "tree", "copy");
    walked = WalkAll(walk);
  }
  EXPECT_EQ(walked.error, "");
  ASSERT_EQ(walked.contents.size(), 40u);
  for (const auto& [path, content] : walked.contents) {
    EXPECT_TRUE(content == ReadFile(root_.Path() + "/" + path)) << path;
  }
  const WalkBounds bounds;
  const ClientOptions options;
  EXPECT_LE(*mostReads,
            2 * bounds.maxReadsAhead + static_cast<std::size_t>(options.maxReadsInFlight));
  EXPECT_GT(*mostReads, 0u);
}

}  // namespace
}  // namespace platform::sftp
