/*
 * Exercises writing a local file through a hidden temporary file that takes the target's name only
 * on commit. The usual path is Create, then Write, then Commit, while Abandon or the destructor
 * ends it without touching the target. The tests compare file contents, modes and whole directory
 * listings, so a temporary file left behind shows up as an extra entry. Cases that switch accounts
 * or die from a signal run in a forked child that reports through a pipe. The flush tests share
 * process-wide counters and failure switches, which have to be set just before the commit and
 * reset right after it.
 */
#include "download/local_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/flush_calls.h"
#include "tests/support/temp_dir.h"

namespace simply_ssh {
namespace {

namespace fs = std::filesystem;
using flush_calls::failingFdatasync;
using flush_calls::failingSyncfs;
using flush_calls::fdatasyncCalls;
using flush_calls::syncfsCalls;

// The unprivileged account that permission cases run as when the tests run as root.
constexpr uid_t kNobody = 65534;

using test_support::ListTree;
using test_support::ReadFile;
using test_support::WriteFile;

// The span only views the string's bytes. A temporary passed in lives until the end of the full
// expression, long enough for the Write call around it, but the result must not be stored.
std::span<const std::byte> Bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Sets or clears the immutable attribute; false where the file system or our rights refuse.
bool SetImmutable(const std::string& path, bool on) {
  // Read-only is enough for both ioctls and is the only way in once the attribute is set, since an
  // immutable file refuses to be opened for writing. O_NONBLOCK keeps the open from waiting on an
  // entry such as a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // Setting the flags replaces the whole set, so the current ones are read first and just the one
  // bit is changed.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Runs `body` in a child process (as `uid` when given and we are root) and returns what it
// printed to the pipe it is handed, or a note of how it ended when it did not exit with 0.
std::string InChild(const std::function<std::string()>& body, uid_t uid = 0) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    // The group has to change before the user: after setuid the process no longer has the right to
    // call setgid. When the tests do not run as root, the uid is ignored and the body runs as the
    // current account.
    if (uid != 0 && ::geteuid() == 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
    // Whatever the body holds is destroyed when it returns, before its text is sent. The child
    // then leaves through _exit, so it neither runs the parent's exit handlers nor flushes output
    // buffers copied by the fork.
    std::string out = body();
    if (::write(pipeFds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  // The loop ends when read returns 0, which needs every write end closed, the parent's own copy
  // included. Reading comes before waitpid because a child blocked on a full pipe would never
  // exit.
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed inside the body has sent nothing, so the result is the note alone, for example
  // "[killed by signal 2]" for SIGINT.
  if (WIFSIGNALED(status))
    return out + "[killed by signal " + std::to_string(WTERMSIG(status)) + "]";
  if (WEXITSTATUS(status) != 0) return out + "[exit " + std::to_string(WEXITSTATUS(status)) + "]";
  return out;
}

class LocalFileTest : public testing::Test {
 protected:
  // The trailing slash lets the tests append names directly to dir_.
  void SetUp() override {
    dir_ = scratch_.Path() + "/";
    ::chmod(scratch_.Path().c_str(), 0755);  // reachable by the unprivileged account
  }
  // The directory goes with scratch_, once nothing in it is immutable.
  void TearDown() override {
    // This runs after a failed ASSERT too, so a test that returned early does not leave entries
    // that the removal of scratch_ cannot delete. The result is ignored because the attribute is
    // unavailable on some file systems.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      SetImmutable(entry.path().string(), false);
    }
  }
  test_support::TempDir scratch_{"sitepull-local"};
  std::string dir_;  // an empty directory of our own, with a trailing "/"
};

// A new file gets 0666 less the umask, which is 0644 under 022, while an earlier regular file
// passes its own mode on, even one the umask would have narrowed. A symbolic link passes on
// nothing: the result has the default mode, as for a new file.
TEST_F(LocalFileTest, CommitReplacesTheTarget) {
  WriteFile(dir_ + "outside", "the link's target");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> before;  // prepares the target
    std::string content;
    mode_t mode;  // of the result
  } cases[] = {
      {"new file", [](const std::string&) {}, "fresh", 0666 & ~test_support::CurrentUmask()},
      {"empty content", [](const std::string&) {}, "", 0666 & ~test_support::CurrentUmask()},
      {"longer earlier copy",
       [](const std::string& path) { WriteFile(path, std::string(10000, 'o')); }, "short",
       0666 & ~test_support::CurrentUmask()},
      {"earlier copy's mode kept",
       [](const std::string& path) {
         WriteFile(path, "secret");
         ::chmod(path.c_str(), 0600);
       },
       "new secret", 0600},
      {"earlier mode wider than the umask",
       [](const std::string& path) {
         WriteFile(path, "shared");
         ::chmod(path.c_str(), 0666);
       },
       "new shared", 0666},
      {"symbolic link replaced, its target untouched",
       [this](const std::string& path) { ::symlink((dir_ + "outside").c_str(), path.c_str()); },
       "instead of the link", 0666 & ~test_support::CurrentUmask()},
  };
  // Each case gets its own name, t0 to t5, so the listing at the end can show that six commits
  // left six files and no temporary one.
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir_ + "t" + std::to_string(n++);
    c.before(path);
    auto file = LocalFile::Create(path);
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    ASSERT_TRUE(file->Write(Bytes(c.content))) << c.name;
    auto committed = file->Commit();
    ASSERT_TRUE(committed) << c.name << ": " << committed.error();
    file->Abandon();  // harmless after a commit
    EXPECT_EQ(ReadFile(path), c.content) << c.name;
    // lstat does not follow links, so a link still standing at the name would fail the regular
    // file check.
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << c.name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << c.name;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
  }
  // Had the content been written through the link of the last case, this file would have changed.
  EXPECT_EQ(ReadFile(dir_ + "outside"), "the link's target");
  EXPECT_EQ(ListTree(dir_),
            (std::vector<std::string>{"outside", "t0", "t1", "t2", "t3", "t4", "t5"}));
}

// The temporary name is a dot, the target's name, a dot, six characters and ".part", and must fit
// the 255 bytes a file name may have. That leaves 242 bytes for the target's name: 1 + 242 + 1 + 6
// + 5 = 255. In the last case the two-byte character fills bytes 242 and 243, so the cut falls
// back to 241 and the temporary name has 254 bytes.
TEST_F(LocalFileTest, TemporaryFileIsHiddenBesideTheTarget) {
  struct Case {
    std::string name;
    std::string wantPrefix;  // of the temporary file's name
  } cases[] = {
      {"dump.sql", ".dump.sql."},
      {std::string(255, 'n'), "." + std::string(242, 'n') + "."},
      // Cut before the two-byte "é" that would straddle the limit.
      {std::string(241, 'a') + "é" + std::string(12, 'b'), "." + std::string(241, 'a') + "."},
  };
  for (const Case& c : cases) {
    auto file = LocalFile::Create(dir_ + c.name);
    ASSERT_TRUE(file) << c.name.size() << ": " << file.error();
    std::vector<std::string> entries = ListTree(dir_);
    // Before the commit the target does not exist yet, so the one entry is the temporary file.
    ASSERT_EQ(entries.size(), 1u) << c.name.size();
    const std::string& temp = entries[0];
    EXPECT_TRUE(temp.starts_with(c.wantPrefix)) << temp;
    EXPECT_EQ(temp.size(), c.wantPrefix.size() + 6 + 5) << temp;
    EXPECT_TRUE(temp.ends_with(".part")) << temp;
    ASSERT_TRUE(file->Write(Bytes("x")));
    ASSERT_TRUE(file->Commit());
    EXPECT_EQ(ListTree(dir_), std::vector<std::string>{c.name}) << c.name.size();
    fs::remove(dir_ + c.name);
  }
}

// Each way of ending without a commit has to remove the temporary file and leave the target alone.
// The move case destroys the new owner inside the lambda, and the moved-from object is destroyed
// later without doing anything more to the directory.
TEST_F(LocalFileTest, AbandonLeavesTheEarlierCopy) {
  struct Case {
    const char* name;
    std::function<void(LocalFile&)> end;
  } cases[] = {
      {"abandon", [](LocalFile& file) { file.Abandon(); }},
      {"abandon twice",
       [](LocalFile& file) {
         file.Abandon();
         file.Abandon();
       }},
      {"destroyed without commit", [](LocalFile& file) { LocalFile gone = std::move(file); }},
      {"commit after abandon fails",
       [this](LocalFile& file) {
         file.Abandon();
         auto committed = file.Commit();
         ASSERT_FALSE(committed);
         EXPECT_EQ(committed.error().Text(), "write " + dir_ + "backup.sql: bad file descriptor");
       }},
  };
  std::string path = dir_ + "backup.sql";
  WriteFile(path, "the earlier copy");
  for (const Case& c : cases) {
    auto file = LocalFile::Create(path);
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    ASSERT_TRUE(file->Write(Bytes("half of a new ")));
    EXPECT_EQ(ReadFile(path), "the earlier copy") << c.name << " (while writing)";
    // The two entries are the earlier copy and the temporary file beside it.
    EXPECT_EQ(ListTree(dir_).size(), 2u) << c.name;
    c.end(*file);
    EXPECT_EQ(ReadFile(path), "the earlier copy") << c.name;
    EXPECT_EQ(ListTree(dir_), std::vector<std::string>{"backup.sql"}) << c.name;
  }
}

// Where the target cannot be written, Create fails with the text of the former
// open(path, O_RDWR | O_CREAT | O_TRUNC) and leaves the directory as it was.
TEST_F(LocalFileTest, CreateErrors) {
  ::mkdir((dir_ + "adir").c_str(), 0755);
  WriteFile(dir_ + "plain", "a file");
  WriteFile(dir_ + "frozen", "immutable");
  ::mkdir((dir_ + "frozendir").c_str(), 0755);
  // Both attributes have to take, or the cases that need them are skipped. If just the first one
  // took, TearDown still clears it.
  bool immutable = SetImmutable(dir_ + "frozen", true) && SetImmutable(dir_ + "frozendir", true);
  ::mkdir((dir_ + "readonly").c_str(), 0555);
  ::mkdir((dir_ + "open").c_str(), 0777);
  WriteFile(dir_ + "open/readonly-file", "keep");
  ::chmod((dir_ + "open/readonly-file").c_str(), 0444);
  ::mkdir((dir_ + "noentry").c_str(), 0777);
  ::chmod((dir_ + "noentry").c_str(), 0766);  // others may write, not search
  struct Case {
    std::string path;
    std::string want;
    // Root passes permission checks, so these cases switch to the unprivileged account when the
    // tests run as root.
    bool unprivileged;  // the case needs an account that permissions apply to
    bool needsImmutable;
  } cases[] = {
      {"", "open : no such file or directory", false, false},
      {dir_ + "adir", "open " + dir_ + "adir: is a directory", false, false},
      {dir_ + "adir/", "open " + dir_ + "adir/: is a directory", false, false},
      {dir_ + "new/", "open " + dir_ + "new/: is a directory", false, false},
      {dir_ + "adir/..", "open " + dir_ + "adir/..: is a directory", false, false},
      {dir_ + "missing/x", "open " + dir_ + "missing/x: no such file or directory", false, false},
      {dir_ + "plain/x", "open " + dir_ + "plain/x: not a directory", false, false},
      {dir_ + "frozen", "open " + dir_ + "frozen: operation not permitted", false, true},
      {dir_ + "frozendir/x", "open " + dir_ + "frozendir/x: operation not permitted", false, true},
      {dir_ + "readonly/x", "open " + dir_ + "readonly/x: permission denied", true, false},
      {dir_ + "open/readonly-file", "open " + dir_ + "open/readonly-file: permission denied", true,
       false},
      {dir_ + "noentry/x", "open " + dir_ + "noentry/x: permission denied", true, false},
      {dir_ + std::string(256, 'n'),
       "open " + dir_ + std::string(256, 'n') + ": file name too long", false, false},
  };
  // Taken after all the fixtures are in place, so any difference at the end comes from the Create
  // calls.
  std::vector<std::string> before = ListTree(dir_);
  for (const Case& c : cases) {
    if (c.needsImmutable && !immutable) {
      std::cout << "skipped (no immutable attribute here): " << c.path << "\n";
      continue;
    }
    // A process that has given up root cannot get it back, so the switch of account is confined to
    // a child. A uid of 0 means no switch. If Create succeeds against expectation, the file is
    // dropped as the lambda returns and the text "created" gives it away.
    std::string got = InChild(
        [&c] {
          auto file = LocalFile::Create(c.path);
          return file ? std::string("created") : file.error().Text();
        },
        c.unprivileged ? kNobody : 0);
    EXPECT_EQ(got, c.want) << "Create(\"" << c.path << "\")";
  }
  EXPECT_EQ(ListTree(dir_), before);
  EXPECT_EQ(ReadFile(dir_ + "open/readonly-file"), "keep");
}

// Failures at the end are write failures; the temporary file goes, the earlier entry stays.
TEST_F(LocalFileTest, CommitErrors) {
  // The obstacle has to appear after Create, which would otherwise refuse the target itself, as
  // the cases of CreateErrors show. This leaves Commit to find it.
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> between;  // after Create; false: cannot run here
    std::string want;
  } cases[] = {
      {"a directory took the target's place",
       [](const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; },
       "write " + dir_ + "t0: is a directory"},
      {"the earlier copy became immutable",
       [](const std::string& path) { return SetImmutable(path, true); },
       "write " + dir_ + "t1: operation not permitted"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir_ + "t" + std::to_string(n++);
    // The directory case needs the name free, since mkdir would fail on an existing file.
    if (std::string(c.name) != "a directory took the target's place") WriteFile(path, "earlier");
    std::vector<std::string> before = ListTree(dir_);
    auto file = LocalFile::Create(path);
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    ASSERT_TRUE(file->Write(Bytes("new content")));
    if (!c.between(path)) {
      std::cout << "skipped (no immutable attribute here): " << c.name << "\n";
      continue;
    }
    auto committed = file->Commit();
    ASSERT_FALSE(committed) << c.name;
    EXPECT_EQ(committed.error().Text(), c.want) << c.name;
    // In the first case nothing existed before, so the directory made in between, listed as "t0/",
    // is all that may remain. In the second, the listing from before already holds "t0/" and "t1".
    EXPECT_EQ(ListTree(dir_), before.empty() ? std::vector<std::string>{"t0/"} : before) << c.name;
    if (std::string(c.name) != "a directory took the target's place") {
      EXPECT_EQ(ReadFile(path), "earlier") << c.name;
    }
    SetImmutable(path, false);
  }
}

// Replacing a device by rename would leave a regular file at its name, so the bytes go straight to
// it and no temporary file appears in /dev. Since /dev/full fails every write for lack of space,
// its error comes from Write and no commit is tried.
TEST_F(LocalFileTest, DevicesAreWrittenInPlace) {
  struct Case {
    const char* path;
    std::string want;  // the Write result
  } cases[] = {
      {"/dev/null", ""},
      {"/dev/full", "write /dev/full: no space left on device"},
  };
  for (const Case& c : cases) {
    if (!fs::exists(c.path)) continue;
    auto file = LocalFile::Create(c.path);
    ASSERT_TRUE(file) << c.path << ": " << file.error();
    auto written = file->Write(Bytes("bytes"));
    EXPECT_EQ(written ? "" : written.error().Text(), c.want) << c.path;
    if (written) {
      EXPECT_TRUE(file->Commit()) << c.path;
    }
    struct stat info {};
    ASSERT_EQ(::lstat(c.path, &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << c.path;
  }
  for (const auto& entry : fs::directory_iterator("/dev")) {
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }
}

// A cleanup signal removes the temporary file and still ends the process as that signal does;
// an ignored signal stays ignored.
TEST_F(LocalFileTest, SignalsRemoveTheTemporaryFile) {
  struct Case {
    int signalNumber;
    bool ignoredBefore;
    std::string want;  // how the child ended
    std::vector<std::string> tree;
  } cases[] = {
      {SIGINT, false, "[killed by signal " + std::to_string(SIGINT) + "]", {"backup.sql"}},
      {SIGHUP, false, "[killed by signal " + std::to_string(SIGHUP) + "]", {"backup.sql"}},
      {SIGTERM, false, "[killed by signal " + std::to_string(SIGTERM) + "]", {"backup.sql"}},
      {SIGHUP, true, "still running", {"backup.sql"}},
  };
  std::string path = dir_ + "backup.sql";
  WriteFile(path, "the earlier copy");
  for (const Case& c : cases) {
    std::string got = InChild([&] {
      // Stands for a process started with the signal already ignored, as nohup does for SIGHUP.
      // Installing the handlers must not change that.
      if (c.ignoredBefore) ::signal(c.signalNumber, SIG_IGN);
      auto first = LocalFile::Create(dir_ + "first");  // installs the handlers
      if (!first) return first.error().Text();
      // With the first file gone, the handler must find the second one, which was created after
      // the handlers were installed.
      first->Abandon();
      auto file = LocalFile::Create(path);
      if (!file) return file.error().Text();
      if (!file->Write(Bytes("half of a new "))) return std::string("write failed");
      ::raise(c.signalNumber);
      // Reached only when the signal was ignored. In the other cases no destructor runs, so the
      // temporary file can only have been removed by the signal handling.
      return std::string("still running");  // the destructor removes the file
    });
    EXPECT_EQ(got, c.want) << strsignal(c.signalNumber) << (c.ignoredBefore ? " ignored" : "");
    EXPECT_EQ(ListTree(dir_), c.tree) << strsignal(c.signalNumber);
    EXPECT_EQ(ReadFile(path), "the earlier copy") << strsignal(c.signalNumber);
  }
}

TEST_F(LocalFileTest, ModeAndTimesOfTheCopy) {
  // A fixed umask makes the expected modes independent of the environment: 0666 becomes 0644, and
  // 0755 stays as it is.
  mode_t saved = ::umask(022);
  struct Case {
    const char* name;
    bool earlier;        // an earlier copy (0640) stands at the name
    // The values carry the file type bits as st_mode does, so 0100600 is a regular file with 0600.
    // Of 0107755, the type bits and the special bits 07000 are dropped, which leaves 0755.
    std::uint32_t mode;  // given to SetMode; 0: not called
    mode_t want;
    bool atCreate;  // the mode is given to Create instead
  } cases[] = {
      {"private", false, 0100600, 0600, false},
      {"script", false, 0100755, 0755, false},
      {"less the umask", false, 0100666, 0644, false},
      {"setuid, setgid and sticky dropped", false, 0107755, 0755, false},
      {"no mode: the default", false, 0, 0644, false},
      {"no mode: the earlier copy's", true, 0, 0640, false},
      {"the server's over the earlier copy's", true, 0100600, 0600, false},
      {"private, given to Create", false, 0100600, 0600, true},
      {"less the umask, given to Create", false, 0100666, 0644, true},
      {"setuid, setgid and sticky dropped, given to Create", false, 0107755, 0755, true},
      {"the server's over the earlier copy's, given to Create", true, 0100600, 0600, true},
      {"an earlier copy's wider mode, given to Create", true, 0100755, 0755, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir_ + "t" + std::to_string(n++);
    if (c.earlier) {
      WriteFile(path, "earlier");
      ::chmod(path.c_str(), 0640);
    }
    auto file = c.atCreate ? LocalFile::Create(path, c.mode) : LocalFile::Create(path);
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    ASSERT_TRUE(file->Write(Bytes("content")));
    if (c.mode != 0 && !c.atCreate) {
      ASSERT_TRUE(file->SetMode(c.mode)) << c.name;
    }
    // n has already been advanced, so the first case uses 1400000001 and 1300000001. Distinct
    // values for the two times reveal a swap. They are set after the last Write, which would move
    // the modification time again.
    ASSERT_TRUE(file->SetTimes(1'400'000'000 + n, 1'300'000'000 + n)) << c.name;
    ASSERT_TRUE(file->Commit()) << c.name;
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << c.name;
    EXPECT_EQ(info.st_mode & 07777, c.want) << c.name << ": " << std::oct << (info.st_mode & 07777);
    EXPECT_EQ(info.st_atime, 1'400'000'000 + n) << c.name;
    EXPECT_EQ(info.st_mtime, 1'300'000'000 + n) << c.name;
  }
  ::umask(saved);

  // Without an access time, it is left as the system set it.
  auto file = LocalFile::Create(dir_ + "no-atime");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->SetTimes(std::nullopt, 1'300'000'000));
  ASSERT_TRUE(file->Commit());
  struct stat info {};
  ASSERT_EQ(::lstat((dir_ + "no-atime").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1'300'000'000);
  // The bound is far above the modification time given, so an access time copied from it, or left
  // at zero, would fail.
  EXPECT_GT(info.st_atime, 1'700'000'000);

  // A device written in place keeps its mode and times.
  if (fs::exists("/dev/null")) {
    struct stat before {};
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    auto device = LocalFile::Create("/dev/null");
    ASSERT_TRUE(device);
    // Both calls succeed on a device but change nothing, so a caller need not treat devices apart.
    EXPECT_TRUE(device->SetMode(0600));
    EXPECT_TRUE(device->SetTimes(1, 1));
    EXPECT_TRUE(device->Commit());
    struct stat after {};
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_NE(after.st_mtime, 1);
  }
}

// A read-only earlier copy of our own (a server's 0444 file copied with its mode) is replaced; one
// that belongs to another account still refuses, as opening it for writing would.
TEST_F(LocalFileTest, ReadOnlyCopyOfOurOwnIsReplaced) {
  ::mkdir((dir_ + "ours").c_str(), 0777);
  WriteFile(dir_ + "ours/readonly", "earlier");
  ::chmod((dir_ + "ours/readonly").c_str(), 0444);
  ::chown((dir_ + "ours").c_str(), kNobody, kNobody);
  ::chown((dir_ + "ours/readonly").c_str(), kNobody, kNobody);
  // Run as root, the chown calls hand the directory and the file to the account the child switches
  // to. Otherwise both already belong to the account running the tests. Either way Create meets a
  // read-only file of its own.
  std::string got = InChild(
      [this] {
        auto file = LocalFile::Create(dir_ + "ours/readonly");
        if (!file) return file.error().Text();
        if (!file->Write(Bytes("new"))) return std::string("write failed");
        auto committed = file->Commit();
        return committed ? std::string("committed") : committed.error().Text();
      },
      kNobody);
  EXPECT_EQ(got, "committed");
  EXPECT_EQ(ReadFile(dir_ + "ours/readonly"), "new");
  struct stat info {};
  ASSERT_EQ(::lstat((dir_ + "ours/readonly").c_str(), &info), 0);
  // The replacement takes over the earlier copy's read-only mode, so a later run meets the same
  // situation again.
  EXPECT_EQ(info.st_mode & 07777, 0444u);
}

// Files committed together share one flush; where it fails, each is flushed on its own, so that
// the error names the file it belongs to: those before it are committed, it and those after it
// leave their earlier copies.
TEST_F(LocalFileTest, CommitTogetherSharesOneFlush) {
  // Only files that replace an earlier copy need a flush: a set of new files makes no flush call
  // at all. After a failed shared flush, every replacing file is flushed even when an earlier one
  // fails, hence 4 calls with the third of four failing, and 2 in the last case, where the middle
  // file is new.
  struct Case {
    const char* name;
    bool syncfsFails;
    int fdatasyncFails;  // the index of the file whose own flush fails; -1: none
    std::vector<bool> earlier;
    // Also the index of the file named in the error when this is less than the number of files.
    std::size_t committed;
    int syncfs;
    int fdatasync;
  } cases[] = {
      {"all replace an earlier copy", false, -1, {true, true, true, true}, 4, 1, 0},
      {"only new files", false, -1, {false, false, false}, 3, 0, 0},
      {"new and replaced", false, -1, {false, true, false, true}, 4, 1, 0},
      {"the shared flush fails, no file's own", true, -1, {true, true, true}, 3, 1, 3},
      {"the third file's flush fails", true, 2, {true, true, true, true}, 2, 1, 4},
      {"the first file's flush fails", true, 0, {true, false, true}, 0, 1, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<LocalFile> files;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.earlier.size(); ++i) {
      paths.push_back(dir_ + "c" + std::to_string(n) + "f" + std::to_string(i));
      if (c.earlier[i]) WriteFile(paths.back(), "earlier");
      auto file = LocalFile::Create(paths.back());
      ASSERT_TRUE(file) << c.name << ": " << file.error();
      ASSERT_TRUE(file->Write(Bytes("new")));
      files.push_back(std::move(*file));
    }
    ++n;
    failingSyncfs = c.syncfsFails;
    failingFdatasync = -1;
    if (c.fdatasyncFails >= 0) {
      // The descriptor of that file: the one its temporary file is open on.
      std::string temp;
      // For the third file of the fifth case the target is "c4f2", so its temporary file is the
      // entry that starts with ".c4f2.".
      std::string base = paths[c.fdatasyncFails].substr(dir_.size());
      for (const std::string& entry : ListTree(dir_)) {
        if (entry.starts_with("." + base + ".")) temp = entry;
      }
      // Each link under /proc/self/fd reads as the path its descriptor is open on, so the match on
      // the temporary name finds the one whose flush should fail. Descriptors 0 to 2 are the
      // standard streams. readlink adds no terminating zero, so the length it returns bounds the
      // string.
      for (int fd = 3; fd < 1024 && failingFdatasync < 0; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = ::readlink(link, target, sizeof target - 1);
        if (length > 0 && std::string(target, length).ends_with("/" + temp)) failingFdatasync = fd;
      }
      ASSERT_GE(failingFdatasync, 0) << c.name;
    }
    // Reset after the files are created and written, so that just the flushes of the commit are
    // counted.
    syncfsCalls = fdatasyncCalls = 0;
    std::vector<std::size_t> shown;
    std::vector<LocalFile*> together;
    // The pointers are taken once the vector is complete, because a push_back that reallocates
    // would move the files and leave earlier pointers dangling.
    for (LocalFile& file : files) together.push_back(&file);
    auto done = LocalFile::CommitTogether(together, [&](std::size_t i) { shown.push_back(i); });
    // The switches go back before any assertion can return early, or later tests would inherit the
    // failures.
    failingSyncfs = false;
    failingFdatasync = -1;
    if (c.committed == c.earlier.size()) {
      EXPECT_TRUE(done) << c.name << ": " << done.error();
    } else {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().Text(), "write " + paths[c.committed] + ": input/output error")
          << c.name;
    }
    EXPECT_EQ(shown.size(), c.committed) << c.name;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Files from the failing one on keep what stood at their name, which is nothing for a new
      // file. When the first of {true, false, true} fails, the expected contents are "earlier", no
      // file and "earlier".
      std::string want = i < c.committed ? "new" : c.earlier[i] ? "earlier" : "";
      if (want.empty()) {
        EXPECT_FALSE(test_support::Exists(paths[i])) << c.name << ": " << i;
      } else {
        EXPECT_EQ(ReadFile(paths[i]), want) << c.name << ": " << i;
      }
    }
    EXPECT_EQ(syncfsCalls, c.syncfs) << c.name;
    EXPECT_EQ(fdatasyncCalls, c.fdatasync) << c.name;
    // The LocalFile objects are still alive here, so the temporary files of the uncommitted ones
    // were removed by CommitTogether and not by their destructors.
    for (const std::string& entry : ListTree(dir_)) {
      EXPECT_FALSE(entry.ends_with(".part")) << c.name << ": " << entry;
    }
  }
}

// The copies that commits replace are freed on other threads: the targets hold the new content at
// once, and once EarlierCopies has gone no descriptor of theirs stays open.
TEST_F(LocalFileTest, ReplacedCopiesAreFreedElsewhere) {
  // Listing the directory opens a descriptor that is counted as well, but equally in both counts,
  // so the comparison holds.
  auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = openDescriptors();
  constexpr int kFiles = 200;
  {
    // Declared before the files and so destroyed after them. The descriptors are counted after
    // this block, when both are gone, and a copy still held open would raise the count.
    EarlierCopies earlier;
    std::vector<LocalFile> files;
    for (int i = 0; i < kFiles; ++i) {
      std::string path = dir_ + "f" + std::to_string(i);
      WriteFile(path, "earlier " + std::to_string(i));
      auto file = LocalFile::Create(path);
      ASSERT_TRUE(file) << file.error();
      ASSERT_TRUE(file->Write(Bytes("new " + std::to_string(i))));
      files.push_back(std::move(*file));
    }
    std::vector<LocalFile*> together;
    for (LocalFile& file : files) together.push_back(&file);
    auto done = LocalFile::CommitTogether(together, nullptr, &earlier);
    ASSERT_TRUE(done) << done.error();
    // Read while EarlierCopies still exists, so the new content has to be in place whether or not
    // the old copies have been freed yet.
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(ReadFile(dir_ + "f" + std::to_string(i)), "new " + std::to_string(i));
    }
  }
  EXPECT_EQ(openDescriptors(), before);
  // Exactly one entry per target means that neither temporary files nor set-aside earlier copies
  // remain in the directory.
  EXPECT_EQ(ListTree(dir_).size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace simply_ssh
