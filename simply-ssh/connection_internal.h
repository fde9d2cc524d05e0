// For simply-ssh's own files only (the command session, the SFTP channel): the libssh session
// behind a Connection, the opening of a channel on it and libssh's error text. The session stays
// the Connection's: nothing here frees it. Never included outside simply-ssh/, which is how
// libssh stays out of the driver.
#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <string>

#include "simply-ssh/connection.h"

namespace simply_ssh {

// The most one channel read asks libssh for; libssh widens the window to fit a large read.
inline constexpr std::size_t kMaxChannelRead = 4 << 20;

// libssh's text for the last failure on `session`, never empty ("ssh: connection lost" when
// libssh recorded none).
std::string LibsshText(ssh_session session);

// A new session channel on `session` (not null), opened; the caller closes and frees it. On
// failure nothing stays open and the error is libssh's text.
platform::Result<ssh_channel> OpenSessionChannel(ssh_session session);

// The libssh session of `connection`; null once it is closed.
struct ConnectionAccess {
  static ssh_session Handle(const Connection& connection) { return connection.Handle(); }
};

}  // namespace simply_ssh
