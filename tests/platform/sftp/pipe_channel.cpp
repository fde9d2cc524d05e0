/*
 * Runs a child process behind a pair of pipes and offers it as a byte channel, with wrappers that
 * count, delay or record what passes through. Each wrapper owns the channel it wraps, so they can
 * be stacked, and a test reads the totals through a shared pointer that outlives the stack. The
 * two wrappers that look inside the stream share one packet splitter, because a write or read may
 * end in the middle of a packet.
 */
#include "tests/platform/sftp/pipe_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sftp/packet.h"

extern char** environ;

namespace sftp_test {
namespace {

// Prints the text of the current errno, so a caller must have the cause there before calling.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "test support: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

}  // namespace

// SIGPIPE is ignored for the whole process, so that writing to a child that has ended fails with
// EPIPE, which Write returns as an error, instead of killing the tests.
std::unique_ptr<PipeChannel> PipeChannel::Spawn(const std::vector<std::string>& argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 at 0
  // and 1 lose the flag and stay open. A child that held the write end of its own input would
  // never see it end.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) Die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<char*> args;
  // The pointers borrow from `argv`, which must be non-empty and outlive the spawn call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawn returns its error number, while Die reads errno.
    errno = spawned;
    Die("spawn " + argv[0]);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  return std::unique_ptr<PipeChannel>(new PipeChannel(pid, toChild[1], fromChild[0]));
}

PipeChannel::~PipeChannel() {
  ::close(toChild_);
  ::close(fromChild_);
  int status = 0;
  // With its input closed the child should end by itself. It gets 500 tries of 10 ms, about 5
  // seconds, before it is killed and reaped; waitpid gives 0 only while it is still running.
  for (int tries = 0; tries < 500; ++tries) {
    if (::waitpid(pid_, &status, WNOHANG) != 0) return;
    ::usleep(10000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

platform::Result<std::size_t> PipeChannel::Read(std::span<std::byte> buffer) {
  pollfd ready{fromChild_, POLLIN, 0};
  int polled = ::poll(&ready, 1, static_cast<int>(kReadLimit.count() * 1000));
  if (polled == 0) return platform::Fail("test channel: no data from the server for 30 s");
  for (;;) {
    ssize_t got = ::read(fromChild_, buffer.data(), buffer.size());
    // Zero means the child closed its output, and goes to the caller as the end of the stream.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Fail(platform::ErrnoError("read", "pipe", errno));
  }
}

platform::Status PipeChannel::Write(std::span<const std::byte> data) {
  while (!data.empty()) {
    ssize_t written = ::write(toChild_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::ErrnoError("write", "pipe", errno));
    }
    // A pipe may take only part of the data, so the loop goes on with the rest.
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

platform::Result<std::size_t> CountingChannel::Read(std::span<std::byte> buffer) {
  // Only the first read after a write counts: write, write, read, read makes one round trip and
  // two writes.
  if (wroteSinceRead_) ++counts_->roundTrips;
  wroteSinceRead_ = false;
  return inner_->Read(buffer);
}

platform::Status CountingChannel::Write(std::span<const std::byte> data) {
  wroteSinceRead_ = true;
  ++counts_->writes;
  return inner_->Write(data);
}

namespace {

// Big-endian: 00 00 01 02 gives 258. The caller makes sure that four bytes exist from `at`.
std::size_t LoadU32(std::span<const std::byte> bytes, std::size_t at) {
  return (std::size_t{std::to_integer<unsigned char>(bytes[at])} << 24) |
         (std::size_t{std::to_integer<unsigned char>(bytes[at + 1])} << 16) |
         (std::size_t{std::to_integer<unsigned char>(bytes[at + 2])} << 8) |
         std::size_t{std::to_integer<unsigned char>(bytes[at + 3])};
}

// Calls `packet` with each whole packet of `bytes` (without its length field) and returns the
// bytes they take.
template <typename Packet>
std::size_t ForEachPacket(std::span<const std::byte> bytes, Packet packet) {
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    std::size_t length = LoadU32(bytes, at);
    // Comparing what remains, not a sum, cannot overflow on a huge length. With 00 00 00 02 AA BB
    // 00 00, one packet of two bytes is passed on and 6 is returned, leaving the last two bytes
    // for later.
    if (bytes.size() - at - 4 < length) break;
    packet(bytes.subspan(at + 4, length));
    at += 4 + length;
  }
  return at;
}

// The number of whole packets in `bytes`; every request of the client gets exactly one answer.
std::size_t CountPackets(std::span<const std::byte> bytes) {
  std::size_t count = 0;
  ForEachPacket(bytes, [&](std::span<const std::byte>) { ++count; });
  return count;
}

}  // namespace

platform::Status RequestLog::Write(std::span<const std::byte> data) {
  partial_.insert(partial_.end(), data.begin(), data.end());
  std::size_t used = ForEachPacket(partial_, [&](std::span<const std::byte> packet) {
    if (packet.empty()) return;
    std::uint8_t type = std::to_integer<std::uint8_t>(packet[0]);
    std::string name = platform::sftp::PacketTypeName(type);
    ++record_->counts[name];
    bool named = type == platform::sftp::kOpen || type == platform::sftp::kOpendir ||
                 type == platform::sftp::kStat;
    // The type, the request id, then the path.
    if (named && packet.size() >= 9 && packet.size() - 9 >= LoadU32(packet, 5)) {
      record_->paths.push_back(
          name + " " +
          std::string(reinterpret_cast<const char*>(packet.data()) + 9, LoadU32(packet, 5)));
    }
  });
  // The packets were views into `partial_`, so it may shrink only once the loop is done.
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(used));
  return inner_->Write(data);
}

platform::Result<std::size_t> LockstepChannel::Read(std::span<std::byte> buffer) {
  // A new round starts only when the client has read every answer of the last one.
  if (answersBegin_ == answers_.size()) {
    answers_.clear();
    answersBegin_ = 0;
    if (held_.empty()) return std::size_t{0};  // nothing asked: the client would wait for ever
    ++*rounds_;
    std::size_t asked = CountPackets(held_);
    if (mostReads_) {
      std::size_t reads = 0;
      ForEachPacket(held_, [&](std::span<const std::byte> packet) {
        if (!packet.empty() && std::to_integer<std::uint8_t>(packet[0]) == platform::sftp::kRead) {
          ++reads;
        }
      });
      *mostReads_ = std::max(*mostReads_, reads);
    }
    // The round's requests go out a few hundred at a time, each batch answered before the next,
    // so that the server never waits to send while the pipes are full; the client still sees no
    // answer before all of them are in.
    std::vector<std::byte> chunk(256 * 1024);
    std::span<const std::byte> rest(held_);
    std::size_t sentPackets = 0;
    while (!rest.empty()) {
      std::size_t batch = 0;
      std::size_t packets = 0;
      // Gathers up to 256 whole packets: 600 held requests leave as 256, 256 and 88.
      while (packets < 256 && rest.size() - batch >= 4 &&
             rest.size() - batch - 4 >= LoadU32(rest, batch)) {
        batch += 4 + LoadU32(rest, batch);
        ++packets;
      }
      if (packets == 0) batch = rest.size();  // a partial packet: it goes as it is
      if (auto sent = inner_->Write(rest.first(batch)); !sent) return ErrorOf(sent);
      rest = rest.subspan(batch);
      sentPackets = std::min(sentPackets + packets, asked);
      // Counts whole answers, so one split across two reads is waited for. The total runs over all
      // batches, as `answers_` keeps growing through the round.
      while (CountPackets(answers_) < sentPackets) {
        auto got = inner_->Read(chunk);
        if (!got) return ErrorOf(got);
        // The server closed its output: the answers that did arrive still go to the client.
        if (*got == 0) break;
        answers_.insert(answers_.end(), chunk.begin(), chunk.begin() + *got);
      }
    }
    held_.clear();
    if (answers_.empty()) return std::size_t{0};
  }
  // A small buffer takes part of the answers; `answersBegin_` marks where the next read goes on,
  // without a new round.
  std::size_t count = std::min(buffer.size(), answers_.size() - answersBegin_);
  std::memcpy(buffer.data(), answers_.data() + answersBegin_, count);
  answersBegin_ += count;
  return count;
}

// Succeeds without sending anything; an error of the real write comes out of the Read that starts
// the round.
platform::Status LockstepChannel::Write(std::span<const std::byte> data) {
  held_.insert(held_.end(), data.begin(), data.end());
  return {};
}

std::unique_ptr<PipeChannel> SpawnSftpServer(const std::string& root) {
  return PipeChannel::Spawn({"/usr/lib/openssh/sftp-server", "-d", root});
}

std::string HostileServerPath() { return SFTP_HOSTILE_SERVER; }

std::unique_ptr<PipeChannel> SpawnHostileServer(const std::string& root,
                                                const std::vector<std::string>& options) {
  // The program path comes first, as Spawn runs the first element; the root and the options follow
  // in the order given.
  std::vector<std::string> argv = {HostileServerPath(), root};
  argv.insert(argv.end(), options.begin(), options.end());
  return PipeChannel::Spawn(argv);
}

}  // namespace sftp_test
