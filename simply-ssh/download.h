// The SFTP downloads: one remote file to a local path, or a remote directory tree into a local
// directory, depth first, with a progress line per file and a completion line after it (and a
// line for each entry of a tree that is skipped: pipes, sockets, devices, links to directories).
// The SFTP client is borrowed. A tree's walk keeps requests for the entries ahead in flight, so
// several remote files may be open, but one local file is written at a time, each to a temporary
// file that replaces the target only once complete. The first failure ends the operation and is
// returned unchanged; the files completed before it stay, nothing of it or after it does, and an
// earlier copy of a file that was not completed is left as it was.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/inflate/inflate.h"
#include "platform/sftp/client.h"

namespace simply_ssh {

// Bytes read through the progress reporter and written per step of a copy.
constexpr std::size_t kCopyBufferSize = 32 * 1024;

platform::Status DownloadFile(platform::sftp::Client& sftpClient, const std::string& remoteFilePath,
                              const std::string& localFilePath);

platform::Status DownloadDirectory(platform::sftp::Client& sftpClient, const std::string& remoteDir,
                                   const std::string& localDir);

// Writes what `compressed` holds, a whole gzip or zstd stream, decoded to `localFilePath` as a
// download does: the progress line counts the decoded bytes against `expectedSize`, the decoded
// file replaces the target only once complete, and the completion line follows. Returns false,
// leaving nothing behind, when the data is damaged or does not decode into exactly
// `expectedSize` bytes (the caller then downloads the file itself); a local failure is an error:
// "mkdir PATH: ...", "open PATH: ...", "write PATH: ...".
platform::Result<bool> InflateFile(platform::sftp::Reader& compressed,
                                   platform::inflate::Format format, std::int64_t expectedSize,
                                   const std::string& localFilePath);

}  // namespace simply_ssh
