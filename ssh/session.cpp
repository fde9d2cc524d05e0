#include "ssh/session.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ssh/channel_window.h"
#include "ssh/connection_internal.h"
#include "ssh/link_watch.h"

namespace simply_ssh {

using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

// What one read of standard error asks for.
constexpr std::size_t kErrorReadSize = 64 << 10;
// The receive window of a command's standard output: a dump streamed over a long, fast link.
constexpr std::uint32_t kCommandWindow = 16 << 20;

// The exit signal the server reported, if it did.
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

// Records the exit signal reported on `channel` for as long as it lives.
class ExitSignalHook {
 public:
  explicit ExitSignalHook(ssh_channel channel) : channel_(channel) {
    callbacks_.userdata = &signal_;
    callbacks_.channel_exit_signal_function = OnExitSignal;
    ssh_callbacks_init(&callbacks_);
    ssh_set_channel_callbacks(channel_, &callbacks_);
  }
  ExitSignalHook(const ExitSignalHook&) = delete;
  ExitSignalHook& operator=(const ExitSignalHook&) = delete;
  ~ExitSignalHook() { ssh_remove_channel_callbacks(channel_, &callbacks_); }

  const ExitSignal& Signal() const { return signal_; }

 private:
  ssh_channel channel_;
  ExitSignal signal_;
  ssh_channel_callbacks_struct callbacks_{};
};

// The end of a command as the SSH client's exit error reads: "Process exited with status 1", or
// for a signal "Process exited with status 143 from signal TERM".
Status ExitOutcome(int status, const ExitSignal& exitSignal) {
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

// Writes what the server's window takes of `input` (and drops it from there); once all of it is
// written, sends end of file. True once that is sent.
Result<bool> SendInput(ssh_channel channel, std::string_view& input) {
  while (!input.empty()) {
    Result<std::size_t> wrote = WriteWithinWindow(channel, std::as_bytes(std::span(input)));
    if (!wrote) return ErrorOf(wrote);
    if (*wrote == 0) return false;
    input.remove_prefix(*wrote);
  }
  if (ssh_channel_send_eof(channel) != SSH_OK) {
    return Fail(LibsshText(ssh_channel_get_session(channel)));
  }
  return true;
}

// Takes in what libssh holds of the standard output, into `buffer` (of window.Size() bytes) and
// on to `output`: what ssh_channel_poll said of it (more than 0: some was taken in).
Result<int> TakeOutput(ssh_channel channel, ReceiveWindow& window, char* buffer,
                       const Session::OutputSink& output) {
  const int held = ssh_channel_poll(channel, 0);
  if (held == SSH_ERROR) return Fail(LibsshText(ssh_channel_get_session(channel)));
  if (held <= 0) return held;
  auto count = static_cast<std::uint32_t>(std::min<std::size_t>(held, window.Size()));
  if (window.WideningDue()) count = window.Widen();
  const int got = ssh_channel_read(channel, buffer, count, 0);
  if (got < 0) return Fail(LibsshText(ssh_channel_get_session(channel)));
  window.Received(static_cast<std::size_t>(got));
  if (output) output(std::span<const char>(buffer, static_cast<std::size_t>(got)));
  return held;
}

}  // namespace

Result<Session> OpenSession(Connection& connection) {
  Result<Link> link = LinkOf(connection);
  if (!link) return ErrorOf(link);
  Result<ssh_channel> channel = OpenSessionChannel(*link);
  if (!channel) return ErrorOf(channel);
  return Session(*channel, link->watch);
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

Status Session::Run(std::string_view command, std::string_view input, std::string* output) {
  OutputSink append;
  if (output != nullptr) {
    append = [output](std::span<const char> data) { output->append(data.data(), data.size()); };
  }
  return Run(command, input, append);
}

Status Session::Run(std::string_view command, std::string_view input, const OutputSink& output) {
  if (channel_ == nullptr) return Fail("ssh: session is closed");
  if (started_) return Fail("ssh: session already started");
  started_ = true;
  const ExitSignalHook exitSignal(channel_);
  const std::string text(command);
  if (Status started =
          AwaitServer(ssh_channel_get_session(channel_), *watch_,
                      [&] { return ssh_channel_request_exec(channel_, text.c_str()); });
      !started) {
    return started;
  }
  std::optional<platform::Error> inputError;
  if (Status exchanged = Exchange(input, output, inputError); !exchanged) return exchanged;
  const int status = ssh_channel_get_exit_status(channel_);
  // Input the command did not take is the failure only where the command left no end of its own.
  if (inputError && status < 0 && !exitSignal.Signal().seen) return Fail(std::move(*inputError));
  return ExitOutcome(status, exitSignal.Signal());
}

// Standard output into `output`, standard error kept apart (its tail); both are read as they come
// so that neither can fill the channel window while the other is awaited, and the input goes out
// as the server's window takes it (a write never waits for the window). Polling one stream lets
// libssh take in whatever the server sent, for either stream: the socket is waited on only after a
// round over both streams in which nothing came in, or data taken in for the stream polled first
// (with the window it used up) would wait unseen until the server sends more. The waits go through
// the connection's watch, which ends the run when the server stops answering its keepalives.
Status Session::Exchange(std::string_view input, const OutputSink& output,
                         std::optional<platform::Error>& inputError) {
  // The output buffer holds a whole receive window, allocated untouched, so memory grows only with
  // what arrives at once.
  ReceiveWindow window(kCommandWindow);
  std::unique_ptr<char[]> outBuffer(new char[kCommandWindow]);
  std::vector<char> errorBuffer(kErrorReadSize);
  bool inputDone = false;
  for (;;) {
    const uint64_t receivedBefore = watch_->Received();
    if (!inputDone) {
      Result<bool> sent = SendInput(channel_, input);
      if (sent) {
        inputDone = *sent;
      } else {
        // A command that ends before it has read all of its input has the channel closed under
        // the input still to send; what it wrote and how it ended are still to be read.
        if (ssh_is_connected(ssh_channel_get_session(channel_)) == 0) return ErrorOf(sent);
        inputError = sent.error();
        inputDone = true;
      }
    }
    Result<int> out = TakeOutput(channel_, window, outBuffer.get(), output);
    if (!out) return ErrorOf(out);
    if (*out > 0) continue;
    const int err = ssh_channel_poll(channel_, 1);
    if (err == SSH_ERROR) return Fail(LibsshText(ssh_channel_get_session(channel_)));
    if (err > 0) {
      const int got = ssh_channel_read(
          channel_, errorBuffer.data(),
          static_cast<uint32_t>(std::min<std::size_t>(err, errorBuffer.size())), 1);
      if (got < 0) return Fail(LibsshText(ssh_channel_get_session(channel_)));
      KeepErrorOutput(std::string_view(errorBuffer.data(), static_cast<std::size_t>(got)));
      continue;
    }
    if (watch_->Received() != receivedBefore) continue;
    // Both streams are empty and nothing came in while they were looked at.
    if (*out == SSH_EOF || ssh_channel_is_closed(channel_)) return {};
    // Wait for the server (a window for the input, output, the end), and for room to send what
    // libssh still holds: the polls above send it once the socket takes it.
    if (Status waited = watch_->Wait(); !waited) return waited;
  }
}

}  // namespace simply_ssh
