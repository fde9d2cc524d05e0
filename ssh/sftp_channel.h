// The byte channel that platform::sftp speaks over: a libssh channel running the server's "sftp"
// subsystem. The returned channel owns its libssh channel (closed and freed with it) and borrows
// the connection, which must outlive it. Reads are staged through a buffer that lets the server
// send up to 32 MiB ahead; standard error is dropped. A write that the server's window holds up
// takes in the server's replies meanwhile, so that a server busy sending them can go on and read
// ours. Every wait goes through the connection's watch. Errors carry libssh's text or the watch's.
#pragma once

#include <memory>

#include "platform/error.h"
#include "platform/sftp/channel.h"
#include "ssh/connection.h"

namespace simply_ssh {

// Opens a session channel on `connection` and starts the "sftp" subsystem on it. Nothing stays
// open on failure; a closed connection gives "ssh: connection is closed".
platform::Result<std::unique_ptr<platform::sftp::Channel>> OpenSftpChannel(Connection& connection);

}  // namespace simply_ssh
