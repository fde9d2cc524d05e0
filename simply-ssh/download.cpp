#include "simply-ssh/download.h"

#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/quote.h"
#include "platform/sftp/tree_walk.h"
#include "simply-ssh/local_file.h"
#include "simply-ssh/progress_reader.h"

namespace simply_ssh {
namespace {

using platform::Status;

// Drains `source` into `local`, kCopyBufferSize bytes at a time.
Status Copy(Reader& source, LocalFile& local) {
  std::vector<std::byte> buffer(kCopyBufferSize);
  for (;;) {
    ReadResult result = source.Read(buffer);
    if (result.Count() > 0) {
      if (Status written = local.Write(std::span(buffer).first(result.Count())); !written) {
        return written;
      }
    }
    if (result.IsEndOfFile()) return {};
    if (result.IsFailure()) return Fail(result.GetError());
  }
}

// Everything of a file's download after its remote file is open and its local directory exists.
// The local file replaces the target only once complete; it is closed (committed or abandoned)
// before the remote one.
Status CopyOpenFile(platform::sftp::File& remoteFile, const std::string& localPath) {
  auto localFile = LocalFile::Create(localPath);
  if (!localFile) {
    remoteFile.Close();
    return ErrorOf(localFile);
  }
  auto totalSize = remoteFile.Size();
  Status copied;
  if (!totalSize) {
    copied = ErrorOf(totalSize);
  } else {
    auto reporter = NewProgressReader(remoteFile, *totalSize);
    copied = Copy(*reporter, *localFile);
    if (copied) copied = localFile->Commit();
    if (copied) PrintCompleted(localPath);
  }
  localFile->Abandon();
  remoteFile.Close();
  return copied;
}

}  // namespace

void PrintCompleted(const std::string& localPath) {
  platform::Print("\nTéléchargement terminé: " + platform::EscapeForDisplay(localPath) + "\n");
}

Status DownloadFile(platform::sftp::Client& sftpClient, const std::string& remoteFilePath,
                    const std::string& localFilePath) {
  auto remoteFile = sftpClient.Open(remoteFilePath);
  if (!remoteFile) return ErrorOf(remoteFile);
  if (Status made = platform::MakeDirectories(platform::ParentDirectory(localFilePath)); !made) {
    (*remoteFile)->Close();
    return made;
  }
  return CopyOpenFile(**remoteFile, localFilePath);
}

Status DownloadDirectory(platform::sftp::Client& sftpClient, const std::string& remoteDir,
                         const std::string& localDir) {
  // The walk sends the requests of the entries ahead; what happens here, locally and on the
  // screen, goes one entry at a time in walk order.
  platform::sftp::TreeWalk walk(sftpClient, remoteDir, localDir);
  for (;;) {
    auto entry = walk.Next();
    if (!entry) return ErrorOf(entry);
    if (!*entry) return {};
    switch ((*entry)->kind) {
      case platform::sftp::TreeWalk::Kind::kDirectory:
        if (Status made = platform::MakeDirectories((*entry)->localPath); !made) return made;
        break;
      case platform::sftp::TreeWalk::Kind::kSkipped:
        platform::Print("Ignoré (" + std::string(platform::sftp::SkipReason((*entry)->skip)) +
                        "): " + platform::EscapeForDisplay((*entry)->localPath) + "\n");
        break;
      case platform::sftp::TreeWalk::Kind::kFile: {
        auto remoteFile = walk.TakeFile();
        if (!remoteFile) return ErrorOf(remoteFile);
        if (Status copied = CopyOpenFile(**remoteFile, (*entry)->localPath); !copied) {
          return copied;
        }
        break;
      }
    }
  }
}

}  // namespace simply_ssh
