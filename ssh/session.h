// A command session on an established Connection: one remote command run over one libssh
// channel, its standard output handed over as it arrives, its exit status or signal turned into
// the error the SSH client would give ("Process exited with status 1", "Process exited with status
// 143 from signal TERM"). A Session owns its channel and closes it; the Connection must outlive
// it. Other errors carry libssh's text, or "ssh: connection is closed", "ssh: session is closed",
// "ssh: session already started".
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "ssh/connection.h"

// libssh's channel handle: ssh_channel is ssh_channel_struct*.
struct ssh_channel_struct;

namespace simply_ssh {

class LinkWatch;

class Session;

// Opens a command session on `connection`. Errors carry libssh's text, or "ssh: connection is
// closed".
platform::Result<Session> OpenSession(Connection& connection);

// One command session on a connection: run one command, no pseudo-terminal, standard error kept
// apart from standard output (its last kErrorOutputLimit bytes). The connection must outlive it.
class Session {
 public:
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Runs `command` and waits for its end. `input` is written to its standard input as the
  // channel's window lets it, then end of file is sent. Its standard output is appended to
  // `output` when that is not null. The output is read all the while, so neither side can hold up
  // the other. A server that stops answering ends the run with the connection's keepalive error.
  // A non-zero exit status is the error "Process exited with status N" (a signal: "Process
  // exited with status 143 from signal TERM"). A command may end without reading all of its
  // input: what is left of it is dropped, and the run ends as the command did. A session runs one
  // command only.
  platform::Status Run(std::string_view command, std::string_view input, std::string* output);

  // Receives the command's standard output piece by piece, as it arrives.
  using OutputSink = std::function<void(std::span<const char>)>;
  // The same, with the standard output handed to `output` (when set) as it comes in, so that a
  // command may send any amount; the channel's window is kept wide enough for a long round trip.
  platform::Status Run(std::string_view command, std::string_view input, const OutputSink& output);

  // What the command wrote on its standard error, as far as it came: its last kErrorOutputLimit
  // bytes, from the start of a line when more came (empty when no line starts in them). Empty
  // before Run.
  std::string ErrorOutput() const { return errorOutputCut_ ? std::string() : errorOutput_; }
  static constexpr std::size_t kErrorOutputLimit = 16 << 10;

  // Closes the channel. Closing twice is harmless.
  void Close();

 private:
  friend platform::Result<Session> OpenSession(Connection& connection);
  Session(ssh_channel_struct* channel, LinkWatch* watch) : channel_(channel), watch_(watch) {}
  // Sends `input` and takes in both output streams until the command's end. Input that could not
  // be sent, on a connection that still reads, leaves its error in `inputError` and the rest of
  // the input unsent.
  platform::Status Exchange(std::string_view input, const OutputSink& output,
                            std::optional<platform::Error>& inputError);
  void KeepErrorOutput(std::string_view data);
  ssh_channel_struct* channel_;
  LinkWatch* watch_;  // the connection's
  bool started_ = false;
  std::string errorOutput_;
  bool errorOutputCut_ = false;  // the start of errorOutput_ may be the middle of a line
};

}  // namespace simply_ssh
