#include "ssh/sftp_channel.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ssh/channel_window.h"
#include "ssh/connection_internal.h"
#include "ssh/link_watch.h"

namespace simply_ssh {

using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

// The receive window of an SFTP channel: more than the SFTP client ever asks for at once.
constexpr std::uint32_t kSftpWindow = 32 << 20;
// What one channel read asks for between two widenings of the window.
constexpr std::uint32_t kSftpReadChunk = 1 << 20;
// The longest a read waits inside libssh, in milliseconds.
constexpr int kLongestReadWaitMs = 1000;

class SftpChannel final : public platform::sftp::Channel {
 public:
  SftpChannel(ssh_channel channel, LinkWatch& watch) : channel_(channel), watch_(watch) {}
  SftpChannel(const SftpChannel&) = delete;
  SftpChannel& operator=(const SftpChannel&) = delete;
  ~SftpChannel() override {
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }

  // Hands out what was staged; takes in more, waiting for it, when nothing is.
  Result<std::size_t> Read(std::span<std::byte> buffer) override {
    if (buffer.empty()) return std::size_t{0};
    while (stagedBegin_ == stagedEnd_ && !ended_) {
      if (Status took = Take(Until::kData); !took) return ErrorOf(took);
    }
    std::size_t count = std::min(buffer.size(), stagedEnd_ - stagedBegin_);
    std::memcpy(buffer.data(), staging_.get() + stagedBegin_, count);
    stagedBegin_ += count;
    return count;
  }

  // Writes only what the server's window takes, so libssh never waits for it; while the window
  // is shut, the server's replies are taken in (and staged for Read), since a server may wait
  // for room to send them before it reads more of ours.
  Status Write(std::span<const std::byte> data) override {
    while (!data.empty()) {
      Result<std::size_t> wrote = WriteWithinWindow(channel_, data);
      if (!wrote) return ErrorOf(wrote);
      data = data.subspan(*wrote);
      if (*wrote > 0) continue;
      if (ended_) return Fail("sftp: the server closed the connection");
      if (Status took = Take(Until::kRoom); !took) return ErrorOf(took);
    }
    return {};
  }

 private:
  enum class Until { kData, kRoom };

  // Takes in what the server sent, after what is staged, until some data has been staged
  // (kData, into an empty buffer), or the server's window has room for us (kRoom), or the stream
  // has ended; waits for the server in between. The staging buffer holds a whole receive window,
  // allocated untouched, so memory grows only with what actually arrives at once.
  Status Take(Until until) {
    if (!staging_) staging_.reset(new std::byte[kSftpWindow]);
    if (stagedBegin_ == stagedEnd_) {
      stagedBegin_ = stagedEnd_ = 0;
    } else if (stagedBegin_ > 0) {
      std::memmove(staging_.get(), staging_.get() + stagedBegin_, stagedEnd_ - stagedBegin_);
      stagedEnd_ -= stagedBegin_;
      stagedBegin_ = 0;
    }
    ssh_session session = ssh_channel_get_session(channel_);
    if (until == Until::kData) return TakeData(session);
    for (;;) {
      if (ssh_channel_window_size(channel_) > 0) return {};
      const std::uint64_t before = watch_.Received();
      const int held = ssh_channel_poll(channel_, 0);
      if (held == SSH_ERROR) return Fail(LibsshText(session));
      if (held > 0) {
        if (stagedEnd_ == kSftpWindow) {
          // 32 MiB of replies unread, and the server reads none of our requests.
          return Fail("sftp: the server sent 32 MiB of replies without reading our requests");
        }
        std::uint32_t count = static_cast<std::uint32_t>(
            std::min<std::size_t>(kSftpReadChunk, kSftpWindow - stagedEnd_));
        // A wide read hands over all that libssh holds: it is asked when little is held, so that
        // the staging buffer stays small.
        if (stagedEnd_ == 0 && window_.WideningDue() && held <= static_cast<int>(kSftpReadChunk)) {
          count = window_.Widen();
        }
        // Data is held, so the read hands it over without waiting.
        int got = ssh_channel_read(channel_, staging_.get() + stagedEnd_, count, 0);
        if (got == SSH_ERROR) return Fail(LibsshText(session));
        stagedEnd_ += static_cast<std::size_t>(got);
        window_.Received(static_cast<std::size_t>(got));
        continue;
      }
      if (ssh_channel_poll(channel_, 1) > 0) {
        DropErrorOutput();
        continue;
      }
      if (held == SSH_EOF || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
        ended_ = true;
        return {};
      }
      if (watch_.Received() != before) continue;
      if (Status waited = watch_.Wait(); !waited) return waited;
    }
  }

  // Into the empty staging buffer: a read that waits inside libssh until data comes, as long as
  // the watch allows before its next check.
  Status TakeData(ssh_session session) {
    for (;;) {
      Result<int> due = watch_.Check();
      if (!due) return ErrorOf(due);
      std::uint32_t count = kSftpReadChunk;
      // A wide read hands over all that libssh holds: it waits until little is held, so that the
      // staging buffer stays small.
      if (window_.WideningDue() &&
          ssh_channel_poll(channel_, 0) <= static_cast<int>(kSftpReadChunk)) {
        count = window_.Widen();
      }
      // At most a second at a time: bytes that are no data (the end of a packet, a window
      // adjustment) do not end the read, and the watch should see them soon after they came.
      int got = ssh_channel_read_timeout(channel_, staging_.get(), count, 0,
                                         std::min(*due, kLongestReadWaitMs));
      if (got == SSH_ERROR) return Fail(LibsshText(session));
      if (got > 0) {
        stagedEnd_ = static_cast<std::size_t>(got);
        window_.Received(stagedEnd_);
        return {};
      }
      if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
        ended_ = true;
        return {};
      }
      // Only standard error moved, or nothing before the check: drop the one, check, wait again.
      DropErrorOutput();
    }
  }

  // Standard error is dropped: reads what libssh holds of it.
  void DropErrorOutput() {
    char discard[4096];
    while (ssh_channel_read_nonblocking(channel_, discard, sizeof discard, 1) > 0) {
    }
  }

  ssh_channel channel_;
  LinkWatch& watch_;
  std::unique_ptr<std::byte[]> staging_;
  ReceiveWindow window_{kSftpWindow};
  bool ended_ = false;
  std::size_t stagedBegin_ = 0;
  std::size_t stagedEnd_ = 0;
};

}  // namespace

Result<std::unique_ptr<platform::sftp::Channel>> OpenSftpChannel(Connection& connection) {
  Result<Link> link = LinkOf(connection);
  if (!link) return ErrorOf(link);
  Result<ssh_channel> channel = OpenSessionChannel(*link);
  if (!channel) return ErrorOf(channel);
  Status started = AwaitServer(link->session, *link->watch,
                               [&] { return ssh_channel_request_subsystem(*channel, "sftp"); });
  if (!started) {
    ssh_channel_free(*channel);
    return ErrorOf(started);
  }
  return std::unique_ptr<platform::sftp::Channel>(new SftpChannel(*channel, *link->watch));
}

}  // namespace simply_ssh
