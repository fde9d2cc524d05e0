// The SFTP channel over a real connection to the sandbox's sshd, with a subsystem that writes a
// lot before it reads anything, as a server busy sending its replies does. A write larger than
// the server's window (OpenSSH's is 2 MB) has to take in what the server sends meanwhile, or
// each side waits for the other for ever; past the 32 MiB it may stage, the write ends with an
// error. A watchdog ends the test binary should a write never return.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ssh/connection.h"
#include "ssh/sftp_channel.h"
#include "tests/support/files.h"
#include "tests/support/sshd_sandbox.h"
#include "tests/support/stdout_capture.h"

namespace simply_ssh {
namespace {

namespace sandbox = test_support::sandbox;
const bool kSandbox = sandbox::Register();

using platform::Result;

// Ends the process, with a line that says why, unless disarmed within `limit`.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          auto end = std::chrono::steady_clock::now() + limit;
          while (!done_ && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          if (!done_) {
            std::fprintf(stderr, "the channel write has not returned: both sides wait\n");
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

class SftpChannelTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(sandbox::Current().Port().empty()) << "no sandbox"; }
  void TearDown() override { ::unlink(CommandFile().c_str()); }
  static std::string CommandFile() { return sandbox::Current().dir + "/sftp-server-command"; }

  Connection DialSandbox() {
    const sandbox::Values& values = sandbox::Current();
    Result<ClientSettings> settings = platform::Fail("not read");
    test_support::CaptureStdout([&] { settings = sshConfig(values.User(), values.Key()); });
    EXPECT_TRUE(settings) << settings.error().Text();
    settings->knownHostsPath = values.Get("SANDBOX_KNOWN_HOSTS");
    Result<Connection> connection = Dial("127.0.0.1:" + values.Port(), *settings);
    EXPECT_TRUE(connection) << connection.error().Text();
    return std::move(*connection);
  }
};

TEST_F(SftpChannelTest, AWriteHeldUpTakesInWhatTheServerSends) {
  const std::size_t kRequests = 8 << 20;
  struct Case {
    const char* name;
    std::size_t sentFirst;  // what the server writes before it reads
    std::string error;      // of the write; empty: it goes through
  } cases[] = {
      {"20 MB before reading", 20 << 20, ""},
      {"100 MB before reading", 100 << 20,
       "sftp: the server sent 32 MiB of replies without reading our requests"},
  };
  for (const Case& c : cases) {
    // The subsystem: the bytes first, then it reads our requests and says how much came.
    test_support::WriteFile(CommandFile(), "head -c " + std::to_string(c.sentFirst) +
                                               " /dev/zero; head -c " + std::to_string(kRequests) +
                                               " | wc -c\n");
    Connection connection = DialSandbox();
    auto channel = OpenSftpChannel(connection);
    ASSERT_TRUE(channel) << c.name << ": " << channel.error().Text();
    const std::vector<std::byte> requests(kRequests, std::byte{'r'});
    platform::Status wrote = platform::Fail("not written");
    {
      Watchdog watchdog(std::chrono::seconds(60));
      wrote = (*channel)->Write(requests);
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(wrote) << c.name;
      EXPECT_EQ(wrote.error().Text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(wrote) << c.name << ": " << wrote.error().Text();
    // Everything the server sent then reads in order.
    std::string tail;
    std::size_t zeros = 0;
    std::vector<std::byte> buffer(1 << 20);
    for (;;) {
      auto got = (*channel)->Read(buffer);
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      if (*got == 0) break;
      for (std::size_t i = 0; i < *got; ++i) {
        if (zeros < c.sentFirst && buffer[i] == std::byte{0}) {
          ++zeros;
        } else {
          tail += static_cast<char>(buffer[i]);
        }
      }
      if (tail.find('\n') != std::string::npos) break;
    }
    EXPECT_EQ(zeros, c.sentFirst) << c.name;
    EXPECT_EQ(tail, std::to_string(kRequests) + "\n") << c.name;
  }
}

}  // namespace
}  // namespace simply_ssh
