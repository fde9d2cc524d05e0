// The SFTP client of a backup job: a channel on the connection's "sftp" subsystem and the
// protocol handshake. The caller owns the client and closes it by dropping it; the connection
// must outlive it. Failures come back unchanged (channel or handshake errors).
#pragma once

#include <memory>

#include "platform/error.h"
#include "platform/sftp/client.h"
#include "ssh/connection.h"

namespace simply_ssh {

// Opens an SFTP channel on `connection` (sftp_channel.h) and starts a client on it.
platform::Result<std::unique_ptr<platform::sftp::Client>> OpenSftpClient(
    Connection& connection, platform::sftp::ClientOptions options = {});

}  // namespace simply_ssh
