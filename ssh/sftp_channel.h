// The byte channel that platform::sftp speaks over: a libssh channel running the server's "sftp"
// subsystem. The returned channel owns its libssh channel (closed and freed with it) and borrows
// the session and the watch over its link, which must outlive it. Reads are staged through a
// buffer that lets the server send up to 32 MiB ahead; standard error is dropped. A write that
// the server's window holds up takes in the server's replies meanwhile, so that a server busy
// sending them can go on and read ours. Every wait goes through the watch. Errors carry libssh's
// text or the watch's.
#pragma once

#include <memory>

#include "platform/error.h"
#include "platform/sftp/channel.h"

// libssh's session handle: ssh_session is ssh_session_struct*.
struct ssh_session_struct;

namespace simply_ssh {

class LinkWatch;

// Opens a session channel on `session` (not null) and starts the "sftp" subsystem on it. Nothing
// stays open on failure.
platform::Result<std::unique_ptr<platform::sftp::Channel>> OpenSftpSubsystem(
    ssh_session_struct* session, LinkWatch& watch);

}  // namespace simply_ssh
