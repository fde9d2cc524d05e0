// The SFTP downloads: one remote file to a local path, or a remote directory tree into a local
// directory, depth first, with a progress line per file and a completion line after it. The SFTP
// client is borrowed; at most one remote and one local file are open at a time and each is closed
// (local first) when its copy ends. The first failure ends the operation and is returned
// unchanged; what was written stays on disk.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/sftp/client.h"

namespace simply_ssh {

// Bytes read through the progress reporter and written per step of a copy.
constexpr std::size_t kCopyBufferSize = 32 * 1024;

platform::Status DownloadFile(platform::sftp::Client& sftpClient, const std::string& remoteFilePath,
                              const std::string& localFilePath);

platform::Status DownloadDirectory(platform::sftp::Client& sftpClient, const std::string& remoteDir,
                                   const std::string& localDir);

}  // namespace simply_ssh
