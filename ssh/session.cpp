#include "ssh/session.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ssh/connection_internal.h"
#include "ssh/link_watch.h"

namespace simply_ssh {

using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

constexpr std::size_t kCommandReadSize = 64 << 10;
// The receive window of a command's standard output: a dump streamed over a long, fast link.
constexpr std::uint32_t kCommandWindow = 16 << 20;

// "Process exited with status 1", or for a signal "Process exited with status 143 from signal
// TERM", as the SSH client's exit error reads.
struct ExitSignal {
  bool seen = false;
  std::string name;
  std::string message;
};

int SignalNumber(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kSignals[] = {
      {"ABRT", 6},  {"ALRM", 14}, {"FPE", 8},   {"HUP", 1},  {"ILL", 4},
      {"INT", 2},   {"KILL", 9},  {"PIPE", 13}, {"QUIT", 3}, {"SEGV", 11},
      {"TERM", 15}, {"USR1", 10}, {"USR2", 12},
  };
  for (const auto& [signal, number] : kSignals) {
    if (signal == name) return number;
  }
  return 0;
}

void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char* message,
                  const char*, void* userdata) {
  auto* exit = static_cast<ExitSignal*>(userdata);
  exit->seen = true;
  exit->name = signal != nullptr ? signal : "";
  exit->message = message != nullptr ? message : "";
}

}  // namespace

Result<Session> Session::Open(Connection& connection) {
  ssh_session session = ConnectionAccess::Handle(connection);
  LinkWatch* watch = ConnectionAccess::Watch(connection);
  if (session == nullptr || watch == nullptr) return Fail("ssh: connection is closed");
  Result<ssh_channel> channel = OpenSessionChannel(session, *watch);
  if (!channel) return ErrorOf(channel);
  return Session(*channel, watch);
}

Session::Session(Session&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)),
      watch_(other.watch_),
      started_(other.started_),
      errorOutput_(std::move(other.errorOutput_)),
      errorOutputCut_(other.errorOutputCut_) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    Close();
    channel_ = std::exchange(other.channel_, nullptr);
    watch_ = other.watch_;
    started_ = other.started_;
    errorOutput_ = std::move(other.errorOutput_);
    errorOutputCut_ = other.errorOutputCut_;
  }
  return *this;
}

Session::~Session() { Close(); }

void Session::KeepErrorOutput(std::string_view data) {
  errorOutput_.append(data);
  if (errorOutput_.size() <= kErrorOutputLimit && !errorOutputCut_) return;
  if (errorOutput_.size() > kErrorOutputLimit) {
    errorOutput_.erase(0, errorOutput_.size() - kErrorOutputLimit);
    errorOutputCut_ = true;
  }
  // What was cut may have been the start of a line: the rest of that line goes too.
  const std::size_t lineEnd = errorOutput_.find('\n');
  if (lineEnd == std::string::npos) return;
  errorOutput_.erase(0, lineEnd + 1);
  errorOutputCut_ = false;
}

void Session::Close() {
  if (channel_ == nullptr) return;
  ssh_channel channel = std::exchange(channel_, nullptr);
  ssh_channel_close(channel);
  ssh_channel_free(channel);
}

Status Session::Run(std::string_view command, std::string* output, std::string_view input) {
  OutputSink append;
  if (output != nullptr) {
    append = [output](std::span<const char> data) { output->append(data.data(), data.size()); };
  }
  return Run(command, append, input);
}

Status Session::Run(std::string_view command, const OutputSink& output, std::string_view input) {
  if (channel_ == nullptr) return Fail("ssh: session is closed");
  if (started_) return Fail("ssh: session already started");
  started_ = true;
  ssh_session session = ssh_channel_get_session(channel_);

  ExitSignal exitSignal;
  ssh_channel_callbacks_struct callbacks{};
  callbacks.userdata = &exitSignal;
  callbacks.channel_exit_signal_function = OnExitSignal;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(channel_, &callbacks);
  struct Unhook {
    ssh_channel channel;
    ssh_channel_callbacks callbacks;
    ~Unhook() { ssh_remove_channel_callbacks(channel, callbacks); }
  } unhook{channel_, &callbacks};

  const std::string text(command);
  if (Status started = AwaitServer(
          session, *watch_, [&] { return ssh_channel_request_exec(channel_, text.c_str()); });
      !started) {
    return started;
  }

  // Standard output into `output`, standard error kept apart (its tail); both are read as they come
  // so that neither can fill the channel window while the other is awaited, and the input goes out
  // as the server's window takes it (a write never waits for the window). Polling one stream lets
  // libssh take in whatever the server sent, for either stream: the socket is waited on only
  // after a round over both streams in which nothing came in, or data taken in for the stream
  // polled first (with the window it used up) would wait unseen until the server sends more.
  // The waits go through the connection's watch, which ends the run when the server stops
  // answering its keepalives.
  bool inputDone = false;
  // libssh keeps the window as large as the largest read asked of it: a wide read, once per half
  // window used, lets the server send kCommandWindow ahead. The buffer is allocated untouched,
  // so memory grows only with what arrives at once.
  std::unique_ptr<char[]> outBuffer(new char[kCommandWindow]);
  std::size_t sinceWidened = kCommandWindow;
  std::vector<char> buffer(kCommandReadSize);
  for (;;) {
    const uint64_t receivedBefore = watch_->Received();
    if (!inputDone) {
      std::size_t room;
      while (!input.empty() && (room = ssh_channel_window_size(channel_)) > 0) {
        const auto count = static_cast<uint32_t>(std::min({input.size(), room, kMaxChannelRead}));
        int wrote = ssh_channel_write(channel_, input.data(), count);
        if (wrote < 0) return Fail(LibsshText(session));
        if (wrote == 0) break;
        input.remove_prefix(static_cast<std::size_t>(wrote));
      }
      if (input.empty()) {
        if (ssh_channel_send_eof(channel_) != SSH_OK) return Fail(LibsshText(session));
        inputDone = true;
      }
    }
    int out = ssh_channel_poll(channel_, 0);
    if (out == SSH_ERROR) return Fail(LibsshText(session));
    if (out > 0) {
      auto count = static_cast<uint32_t>(std::min<std::size_t>(out, kCommandWindow));
      if (sinceWidened >= kCommandWindow / 2) {
        count = kCommandWindow;
        sinceWidened = 0;
      }
      int got = ssh_channel_read(channel_, outBuffer.get(), count, 0);
      if (got < 0) return Fail(LibsshText(session));
      sinceWidened += static_cast<std::size_t>(got);
      if (output) output(std::span<const char>(outBuffer.get(), static_cast<std::size_t>(got)));
      continue;
    }
    int err = ssh_channel_poll(channel_, 1);
    if (err == SSH_ERROR) return Fail(LibsshText(session));
    if (err > 0) {
      int got =
          ssh_channel_read(channel_, buffer.data(),
                           static_cast<uint32_t>(std::min<std::size_t>(err, buffer.size())), 1);
      if (got < 0) return Fail(LibsshText(session));
      KeepErrorOutput(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      continue;
    }
    if (watch_->Received() != receivedBefore) continue;
    // Both streams are empty and nothing came in while they were looked at.
    if (out == SSH_EOF || ssh_channel_is_closed(channel_)) break;
    // Wait for the server (a window for the input, output, the end), and for room to send what
    // libssh still holds: the polls above send it once the socket takes it.
    if (Status waited = watch_->Wait(); !waited) return waited;
  }

  int status = ssh_channel_get_exit_status(channel_);
  if (exitSignal.seen) {
    std::string text = "Process exited with status " +
                       std::to_string(128 + SignalNumber(exitSignal.name)) + " from signal " +
                       exitSignal.name;
    if (!exitSignal.message.empty()) text += ". Reason was: " + exitSignal.message;
    return Fail(text);
  }
  if (status < 0) return Fail("wait: remote command exited without exit status or exit signal");
  if (status != 0) return Fail("Process exited with status " + std::to_string(status));
  return {};
}

}  // namespace simply_ssh
