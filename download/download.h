// The SFTP downloads: one remote file to a local path, or a remote directory tree into a local
// directory, depth first, with a progress line per file and a completion line after it (and a
// line for each entry of a tree that is skipped: pipes, sockets, devices, links to directories).
// The SFTP client is borrowed. A tree's walk keeps requests for the entries ahead in flight, so
// several remote files may be open, but one local file is written at a time, each to a temporary
// file that replaces the target only once complete. Local copies take the server's permission
// bits (less the umask) and times. A tree download neither opens nor writes a file whose local
// copy has the server's size and modification time, yet prints the same lines for it; the files
// that replace an earlier copy share their flush to disk. The first failure ends the operation
// and is returned unchanged; the files completed before it stay, nothing of it or after it does,
// and an earlier copy of a file that was not completed is left as it was.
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

// The completion line of one file: "\nTéléchargement terminé: PATH\n", which also ends its
// progress line.
std::string CompletionLine(const std::string& localPath);
void PrintCompleted(const std::string& localPath);

}  // namespace simply_ssh
