// The SFTP client and the downloads over a real SSH connection to the loopback sshd, with
// OpenSSH's sftp-server and with the hostile server plugged in as the sftp subsystem.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "download/download.h"
#include "ssh/connection.h"
#include "ssh/sftp_client.h"
#include "tests/platform/sftp/pipe_channel.h"
#include "tests/support/files.h"
#include "tests/support/sshd_sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace simply_ssh {
namespace {

using test_support::CaptureStdout;
using test_support::Exists;
using test_support::ListTree;
using test_support::PatternBytes;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

namespace sandbox = test_support::sandbox;
// Downloads run through a real SSH connection, and the results are compared with the source files,
// which the tests write straight into the server's home on the same machine. SetUp dials one
// connection per test, and SFTP clients are then opened on it. The command file decides what
// program serves a channel, so it has to be written before the client opens; TearDown removes it,
// which gives the next test the usual server back.
const bool kSandbox = sandbox::Register();

class OverSsh : public testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use connection_
  // without checking it.
  void SetUp() override {
    const sandbox::Values& values = sandbox::Current();
    ASSERT_FALSE(values.Port().empty()) << "the sandbox did not start";
    home_ = values.Get("SANDBOX_SERVER_HOME") + "/";
    platform::Result<ClientSettings> settings = Fail(platform::Error(""));
    CaptureStdout([&] { settings = sshConfig(values.User(), values.Key()); });
    ASSERT_TRUE(settings) << settings.error();
    settings->knownHostsPath = values.Get("SANDBOX_KNOWN_HOSTS");
    auto connection = Dial("127.0.0.1:" + values.Port(), *settings);
    ASSERT_TRUE(connection) << connection.error();
    connection_.emplace(std::move(*connection));
  }
  void TearDown() override { ::unlink(CommandFile().c_str()); }

  static std::string CommandFile() { return sandbox::Current().dir + "/sftp-server-command"; }
  // The next SFTP channels are served by the hostile server with `options`.
  void UseHostileServer(const std::string& options) {
    WriteFile(CommandFile(), "exec " + sftp_test::HostileServerPath() + " . " + options + "\n");
  }
  // Null after a failure, which has been recorded already; callers stop on it with ASSERT_TRUE.
  std::unique_ptr<platform::sftp::Client> Client() {
    auto client = OpenSftpClient(*connection_);
    EXPECT_TRUE(client) << client.error();
    return client ? std::move(*client) : nullptr;
  }

  std::string home_;  // the login directory on the server, with a trailing "/"
  std::optional<Connection> connection_;
  TempDir local_;
};

TEST_F(OverSsh, Files) {
  struct Case {
    std::string remote;
    std::string content;  // written on the server first, unless it is a link
  } cases[] = {
      {"ssh-big.sql", PatternBytes(6 * 1024 * 1024 + 5, 11)},
      {"ssh-empty", ""},
      {"ssh-odd", PatternBytes(261121, 12)},
  };
  auto client = Client();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    WriteFile(home_ + c.remote, c.content);
    std::string local = local_.Path() + "/dumps/" + c.remote;
    platform::Status status;
    std::string output = CaptureStdout([&] { status = DownloadFile(*client, c.remote, local); });
    ASSERT_TRUE(status) << c.remote << ": " << status.error();
    EXPECT_TRUE(ReadFile(local) == c.content) << c.remote;
    EXPECT_TRUE(output.ends_with("\nTéléchargement terminé: " + local + "\n")) << c.remote;
  }
  ::symlink("ssh-odd", (home_ + "ssh-link").c_str());
  // The link's target is relative to the folder the link lies in. The download has to follow it
  // and deliver the bytes of ssh-odd.
  platform::Status linked, missing;
  CaptureStdout([&] { linked = DownloadFile(*client, "ssh-link", local_.Path() + "/link"); });
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(ReadFile(local_.Path() + "/link") == ReadFile(home_ + "ssh-odd"));
  CaptureStdout([&] { missing = DownloadFile(*client, "ssh-missing", local_.Path() + "/m/x"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open ssh-missing: file does not exist");
}

TEST_F(OverSsh, Tree) {
  for (int d = 0; d < 4; ++d) {
    for (int f = 0; f < 25; ++f) {
      // The number after the size differs for each file, as f stays below 100: d = 2 and f = 7
      // give 207. Sizes run from 100 to 100 + 80 * 24 = 2020 bytes.
      WriteFile(home_ + "site/d" + std::to_string(d) + "/f" + std::to_string(f),
                PatternBytes(100 + 80 * f, d * 100 + f));
    }
  }
  WriteFile(home_ + "site/deep/er/est", "deep");
  auto client = Client();
  ASSERT_TRUE(client);
  platform::Status status;
  CaptureStdout([&] { status = DownloadDirectory(*client, "site", local_.Path() + "/copy"); });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(ListTree(local_.Path() + "/copy"), ListTree(home_ + "site"));
  for (const std::string& path : ListTree(home_ + "site")) {
    // Paths ending in a slash are folders, which have no content to compare; the ListTree check
    // above has covered their names.
    if (path.ends_with("/")) continue;
    EXPECT_TRUE(ReadFile(local_.Path() + "/copy/" + path) == ReadFile(home_ + "site/" + path))
        << path;
  }
}

TEST_F(OverSsh, HostileServer) {
  std::string content = PatternBytes(2 * 1024 * 1024 + 77, 13);
  WriteFile(home_ + "hostile.bin", content);
  struct Case {
    std::string options;
    std::string want;         // the download's error, "" for success
    std::size_t localLength;  // bytes on disk afterwards: a failed download leaves none
  } cases[] = {
      {"short=1 reorder=1", "", content.size()},
      {"limits=261120 reorder=1", "", content.size()},
      {"cut-after=100000", "sftp: the connection closed in the middle of a packet", 0},
      {"status-open=3", "open hostile.bin: permission denied", 0},
      {"fault=too-long",
       "sftp: the server sent a packet of 262145 bytes, more than the limit of 262144", 0},
  };
  // Each row opens a new channel on the same connection, so a row that breaks its channel must
  // leave the connection fit for the next.
  for (const Case& c : cases) {
    UseHostileServer(c.options);
    auto client = Client();
    ASSERT_TRUE(client) << c.options;
    // The rows share one local name: a file left by a row that succeeded would spoil the length of
    // 0 wanted after a failure.
    std::string local = local_.Path() + "/h";
    ::unlink(local.c_str());
    platform::Status status;
    CaptureStdout([&] { status = DownloadFile(*client, "hostile.bin", local); });
    EXPECT_EQ(status ? "" : status.error().Text(), c.want) << c.options;
    // A missing file counts as empty. An empty string is a prefix of anything, so for a failed row
    // the length check does the work; at full length, being a prefix means being equal.
    std::string got = Exists(local) ? ReadFile(local) : "";
    EXPECT_EQ(got.size(), c.localLength) << c.options;
    EXPECT_TRUE(content.starts_with(got)) << c.options;
  }
}

TEST_F(OverSsh, SubsystemThatDoesNotSpeak) {
  WriteFile(CommandFile(), "exit 0\n");
  // OpenSftpClient is called directly, since Client() would record the expected error as a test
  // failure. The subsystem exits without sending a byte, so the opening itself has to fail.
  auto client = OpenSftpClient(*connection_);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(), "sftp: the server closed the connection");
}

}  // namespace
}  // namespace simply_ssh
