/*
 * Opens the SFTP byte channel, moves its ownership into the protocol client, and returns either
 * step's error to the caller.
 */
#include "ssh/sftp_client.h"

#include "ssh/sftp_channel.h"

namespace simply_ssh {

platform::Result<std::unique_ptr<platform::sftp::Client>> OpenSftpClient(
    Connection& connection, platform::sftp::ClientOptions options) {
  auto channel = OpenSftpChannel(connection);
  if (!channel) return ErrorOf(channel);
  return platform::sftp::Client::Start(std::move(*channel), options);
}

}  // namespace simply_ssh
