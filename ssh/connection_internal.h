// For the SSH folder's own files only (the command session, the SFTP channel): the libssh session
// behind a Connection and the watch over its link, the opening of a channel on it, requests that
// wait for the server's answer, and libssh's error text. The session stays
// the Connection's: nothing here frees it. Never included outside ssh/, which is how
// libssh stays out of the driver.
#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <string>

#include "ssh/connection.h"
#include "ssh/link_watch.h"

namespace simply_ssh {

// The most one channel read asks libssh for; libssh widens the window to fit a large read.
inline constexpr std::size_t kMaxChannelRead = 4 << 20;

// libssh's text for the last failure on `session`, never empty ("ssh: connection lost" when
// libssh recorded none).
std::string LibsshText(ssh_session session);

// Calls `request`, a libssh call on `session` that waits for the server's answer (opening a
// channel, starting a command), without blocking until it is answered; the waits between go
// through `watch`. OK, or libssh's text, or the watch's error.
template <typename Request>
platform::Status AwaitServer(ssh_session session, LinkWatch& watch, Request request) {
  platform::Result<int> result =
      UntilDone(session, SSH_AGAIN, request, [&watch] { return watch.Wait(); });
  if (!result) return ErrorOf(result);
  if (*result != SSH_OK) return platform::Fail(LibsshText(session));
  return {};
}

// A new session channel on `session` (not null), opened; the caller closes and frees it. On
// failure nothing stays open and the error is libssh's text, or the watch's.
platform::Result<ssh_channel> OpenSessionChannel(ssh_session session, LinkWatch& watch);

// The libssh session of `connection` and the watch over its link; null once it is closed.
struct ConnectionAccess {
  static ssh_session Handle(const Connection& connection) { return connection.Handle(); }
  static LinkWatch* Watch(const Connection& connection) { return connection.Watch(); }
};

}  // namespace simply_ssh
