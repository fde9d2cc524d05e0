#include "ssh/sftp_client.h"

namespace simply_ssh {

platform::Result<std::unique_ptr<platform::sftp::Client>> NewSftpClient(
    Connection& connection, platform::sftp::ClientOptions options) {
  auto channel = connection.OpenSftpChannel();
  if (!channel) return ErrorOf(channel);
  return platform::sftp::Client::Start(std::move(*channel), options);
}

}  // namespace simply_ssh
