#include "ssh/socket_reads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/uio.h>

#include <string>
#include <vector>

#include "tests/support/text.h"

namespace simply_ssh {
namespace {

class SocketReads : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0);
    int size = 1 << 20;
    ::setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(ends_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    ReleaseSocketReads(ends_[1]);
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  // What a 4 KiB-at-a-time reader (as libssh is) gets: poll, then recv, until the data stops.
  std::string ReadAsLibsshDoes() {
    std::string got;
    char chunk[4096];
    for (;;) {
      pollfd descriptor{ends_[1], POLLIN, 0};
      if (::poll(&descriptor, 1, 0) != 1 || !(descriptor.revents & POLLIN)) break;
      ssize_t count = ::recv(ends_[1], chunk, sizeof chunk, 0);
      if (count <= 0) break;
      got.append(chunk, static_cast<std::size_t>(count));
    }
    return got;
  }
  // Registers the reading end and leaves "abc" buffered for it: the peer sends "xyzabc" and one
  // plain read takes three bytes of the kernel's six.
  void LeaveAbcBuffered() {
    ASSERT_TRUE(BufferSocketReads(ends_[1]));
    ASSERT_EQ(::write(ends_[0], "xyzabc", 6), 6);
    char first[3];
    ASSERT_EQ(::recv(ends_[1], first, sizeof first, 0), 3);
    ASSERT_EQ(std::string(first, 3), "xyz");
    ASSERT_EQ(KernelReadsOf(ends_[1]), 1u);
  }
  int ends_[2] = {-1, -1};
};

TEST_F(SocketReads, ManySmallReadsCostFewKernelReads) {
  if (!kSocketReadsBuffered) GTEST_SKIP() << "the C library's reads are not replaced here";
  ASSERT_TRUE(BufferSocketReads(ends_[1]));
  std::string sent = test_support::PatternBytes(512 * 1024, 1);
  ASSERT_EQ(::write(ends_[0], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::string got = ReadAsLibsshDoes();
  EXPECT_TRUE(got == sent) << got.size();
  // 128 reads of 4 KiB, served from 256 KiB reads of the kernel: a plain reader makes 128.
  EXPECT_LE(KernelReadsOf(ends_[1]), 4u);
}

TEST_F(SocketReads, EndAndOtherDescriptorsAreUnchanged) {
  if (!kSocketReadsBuffered) GTEST_SKIP() << "the C library's reads are not replaced here";
  ASSERT_TRUE(BufferSocketReads(ends_[1]));
  // Nothing there: a poll waits (here not at all) and finds nothing, a read says EAGAIN.
  pollfd descriptor{ends_[1], POLLIN, 0};
  EXPECT_EQ(::poll(&descriptor, 1, 0), 0);
  char byte;
  EXPECT_EQ(::recv(ends_[1], &byte, 1, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  // A peek goes to the kernel, and does not consume.
  ASSERT_EQ(::write(ends_[0], "abc", 3), 3);
  EXPECT_EQ(::recv(ends_[1], &byte, 1, MSG_PEEK), 1);
  EXPECT_EQ(byte, 'a');
  // With another descriptor in the same poll, both are reported.
  int other[2];
  ASSERT_EQ(::pipe(other), 0);
  ASSERT_EQ(::write(other[1], "x", 1), 1);
  EXPECT_EQ(::recv(ends_[1], &byte, 1, 0), 1);  // "bc" stays buffered
  pollfd both[2] = {{ends_[1], POLLIN, 0}, {other[0], POLLIN, 0}};
  EXPECT_EQ(::poll(both, 2, 1000), 2);
  EXPECT_TRUE(both[0].revents & POLLIN);
  EXPECT_TRUE(both[1].revents & POLLIN);
  char rest[8];
  EXPECT_EQ(::recv(ends_[1], rest, sizeof rest, 0), 2);
  EXPECT_EQ(std::string(rest, 2), "bc");
  ::close(other[0]);
  ::close(other[1]);
  // The end of the stream comes through once the buffer is empty.
  ::shutdown(ends_[0], SHUT_WR);
  EXPECT_EQ(::recv(ends_[1], rest, sizeof rest, 0), 0);
  // Released, the socket reads straight from the kernel again.
  ReleaseSocketReads(ends_[1]);
  EXPECT_EQ(KernelReadsOf(ends_[1]), 0u);
}

TEST_F(SocketReads, RegisteringAgainDropsWhatWasBuffered) {
  if (!kSocketReadsBuffered) GTEST_SKIP() << "the C library's reads are not replaced here";
  LeaveAbcBuffered();
  if (HasFatalFailure()) return;
  // The number is registered anew (a new connection got it) without a release in between: the
  // old connection's "abc" must not reach the new one, which reads only what its peer sends.
  ASSERT_TRUE(BufferSocketReads(ends_[1]));
  EXPECT_EQ(KernelReadsOf(ends_[1]), 0u);
  ASSERT_EQ(::write(ends_[0], "new", 3), 3);
  char got[16];
  ssize_t count = ::recv(ends_[1], got, sizeof got, 0);
  EXPECT_EQ(std::string(got, count > 0 ? static_cast<std::size_t>(count) : 0), "new");
}

// Every way of reading a registered socket gets the buffered bytes first, in order.
TEST_F(SocketReads, EveryReadTakesTheBufferFirst) {
  if (!kSocketReadsBuffered) GTEST_SKIP() << "the C library's reads are not replaced here";
  struct Case {
    const char* name;
    // Reads up to 16 bytes into `into`; returns what the call returned.
    ssize_t (*read)(int socket, char* into);
    std::string expected;  // what the call hands over
    std::string after;     // what a plain recv gets next
  };
  const Case cases[] = {
      {"recv MSG_PEEK", [](int s, char* into) { return ::recv(s, into, 16, MSG_PEEK); }, "abc",
       "abc"},
      {"recv MSG_DONTWAIT", [](int s, char* into) { return ::recv(s, into, 16, MSG_DONTWAIT); },
       "abc", "def"},
      {"recv MSG_WAITALL of 5", [](int s, char* into) { return ::recv(s, into, 5, MSG_WAITALL); },
       "abcde", "f"},
      {"read", [](int s, char* into) { return ::read(s, into, 16); }, "abc", "def"},
      {"recvfrom", [](int s, char* into) { return ::recvfrom(s, into, 16, 0, nullptr, nullptr); },
       "abc", "def"},
      {"readv of 2 and 14",
       [](int s, char* into) {
         iovec parts[2] = {{into, 2}, {into + 2, 14}};
         return ::readv(s, parts, 2);
       },
       "abc", "def"},
      {"recvmsg",
       [](int s, char* into) {
         iovec part{into, 16};
         msghdr message{};
         message.msg_iov = &part;
         message.msg_iovlen = 1;
         return ::recvmsg(s, &message, 0);
       },
       "abc", "def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeaveAbcBuffered();
    if (HasFatalFailure()) return;
    ASSERT_EQ(::write(ends_[0], "def", 3), 3);
    char got[16];
    ssize_t count = c.read(ends_[1], got);
    EXPECT_EQ(std::string(got, count > 0 ? static_cast<std::size_t>(count) : 0), c.expected);
    char next[16];
    count = ::recv(ends_[1], next, sizeof next, 0);
    EXPECT_EQ(std::string(next, count > 0 ? static_cast<std::size_t>(count) : 0), c.after);
    // Nothing is left over for the next case.
    char rest[16];
    while (::recv(ends_[1], rest, sizeof rest, 0) > 0) {
    }
    ReleaseSocketReads(ends_[1]);
  }
}

}  // namespace
}  // namespace simply_ssh
