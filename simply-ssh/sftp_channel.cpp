#include "simply-ssh/sftp_channel.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "simply-ssh/connection_internal.h"

namespace simply_ssh {

using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

// The receive window of an SFTP channel: more than the SFTP client ever asks for at once.
constexpr std::uint32_t kSftpWindow = 32 << 20;
// What one channel read asks for between two widenings of the window.
constexpr std::uint32_t kSftpReadChunk = 1 << 20;

class SftpChannel final : public platform::sftp::Channel {
 public:
  explicit SftpChannel(ssh_channel channel) : channel_(channel) {}
  SftpChannel(const SftpChannel&) = delete;
  SftpChannel& operator=(const SftpChannel&) = delete;
  ~SftpChannel() override {
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }

  // Hands out what the last channel read staged; reads the channel when nothing is staged.
  Result<std::size_t> Read(std::span<std::byte> buffer) override {
    if (buffer.empty()) return std::size_t{0};
    if (stagedBegin_ == stagedEnd_) {
      if (Status filled = Stage(); !filled) return ErrorOf(filled);
      if (stagedBegin_ == stagedEnd_) return std::size_t{0};
    }
    std::size_t count = std::min(buffer.size(), stagedEnd_ - stagedBegin_);
    std::memcpy(buffer.data(), staging_.get() + stagedBegin_, count);
    stagedBegin_ += count;
    return count;
  }

  Status Write(std::span<const std::byte> data) override {
    while (!data.empty()) {
      const auto count = static_cast<uint32_t>(std::min(data.size(), kMaxChannelRead));
      int wrote = ssh_channel_write(channel_, data.data(), count);
      if (wrote == SSH_ERROR || wrote < 0) {
        return Fail(LibsshText(ssh_channel_get_session(channel_)));
      }
      data = data.subspan(static_cast<std::size_t>(wrote));
    }
    return {};
  }

 private:
  // libssh keeps the channel's receive window as large as the largest read asked of it (and at
  // least its own 1.28 MB): asking for kSftpWindow at a time lets the server send that much ahead,
  // which a long round trip needs. The staging buffer is allocated untouched, so memory grows only
  // with what actually arrives at once.
  // Each widening costs a window message that both ends must handle, so the window is topped up
  // only once half of it has been used; reads in between ask for less than what is left of it.
  Status Stage() {
    if (!staging_) staging_.reset(new std::byte[kSftpWindow]);
    stagedBegin_ = stagedEnd_ = 0;
    for (;;) {
      std::uint32_t count = kSftpReadChunk;
      // A wide read hands over all that libssh holds: it waits until little is held, so that the
      // staging buffer stays small.
      if ((!widened_ || sinceWidened_ >= kSftpWindow / 2) &&
          ssh_channel_poll(channel_, 0) <= static_cast<int>(kSftpReadChunk)) {
        count = kSftpWindow;
        widened_ = true;
        sinceWidened_ = 0;
      }
      int got = ssh_channel_read(channel_, staging_.get(), count, 0);
      if (got == SSH_ERROR) return Fail(LibsshText(ssh_channel_get_session(channel_)));
      if (got > 0) {
        stagedEnd_ = static_cast<std::size_t>(got);
        sinceWidened_ += stagedEnd_;
        return {};
      }
      if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) return {};
      // Only standard error moved: drop it and wait again.
      char discard[4096];
      while (ssh_channel_read_nonblocking(channel_, discard, sizeof discard, 1) > 0) {
      }
    }
  }

  ssh_channel channel_;
  std::unique_ptr<std::byte[]> staging_;
  bool widened_ = false;
  std::size_t sinceWidened_ = 0;
  std::size_t stagedBegin_ = 0;
  std::size_t stagedEnd_ = 0;
};

}  // namespace

Result<std::unique_ptr<platform::sftp::Channel>> OpenSftpSubsystem(ssh_session session) {
  Result<ssh_channel> channel = OpenSessionChannel(session);
  if (!channel) return ErrorOf(channel);
  if (ssh_channel_request_subsystem(*channel, "sftp") != SSH_OK) {
    std::string text = LibsshText(session);
    ssh_channel_free(*channel);
    return Fail(text);
  }
  return std::unique_ptr<platform::sftp::Channel>(new SftpChannel(*channel));
}

}  // namespace simply_ssh
