// For the SSH folder's own files only (the command session, the SFTP channel): the libssh session
// behind a Connection and the watch over its link, the opening of a channel on it, requests that
// wait for the server's answer, and libssh's error text. The session stays the Connection's:
// nothing here frees it. Never included outside ssh/, which is how libssh stays out of the
// driver.
#pragma once

#include <libssh/libssh.h>

#include <string>

#include "ssh/connection.h"
#include "ssh/link_watch.h"

namespace simply_ssh {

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

// The libssh session of an open Connection and the watch over its link, both the Connection's.
struct Link {
  ssh_session session;
  LinkWatch* watch;
};

// Reaches into a Connection for its Link.
struct ConnectionAccess {
  static Link Of(const Connection& connection) { return {connection.Handle(), connection.Watch()}; }
};

// The link of `connection`, or "ssh: connection is closed" once it is closed.
inline platform::Result<Link> LinkOf(const Connection& connection) {
  const Link link = ConnectionAccess::Of(connection);
  if (link.session == nullptr || link.watch == nullptr) {
    return platform::Fail("ssh: connection is closed");
  }
  return link;
}

// A new session channel on `link`, opened; the caller closes and frees it. On failure nothing
// stays open and the error is libssh's text, or the watch's.
platform::Result<ssh_channel> OpenSessionChannel(const Link& link);

}  // namespace simply_ssh
