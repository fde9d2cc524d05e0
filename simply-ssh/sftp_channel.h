// The byte channel that platform::sftp speaks over: a libssh channel running the server's "sftp"
// subsystem. The returned channel owns its libssh channel (closed and freed with it) and borrows
// the session, which must outlive it. Reads are staged through a buffer that lets the server send
// up to 32 MiB ahead; standard error is dropped. Errors carry libssh's text.
#pragma once

#include <memory>

#include "platform/error.h"
#include "platform/sftp/channel.h"

// libssh's session handle: ssh_session is ssh_session_struct*.
struct ssh_session_struct;

namespace simply_ssh {

// Opens a session channel on `session` (not null) and starts the "sftp" subsystem on it. Nothing
// stays open on failure.
platform::Result<std::unique_ptr<platform::sftp::Channel>> OpenSftpSubsystem(
    ssh_session_struct* session);

}  // namespace simply_ssh
