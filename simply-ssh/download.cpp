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
    if (result.IsFailure()) return std::unexpected(result.GetError());
  }
}

// The completion line of one file, which also ends its progress line.
void PrintCompleted(const std::string& localPath) {
  platform::Print("\nTéléchargement terminé: " + platform::EscapeForDisplay(localPath) + "\n");
}

// Everything of a file's download after its remote file is open and its local directory exists.
// The local file replaces the target only once complete; it is closed (committed or abandoned)
// before the remote one.
Status CopyOpenFile(platform::sftp::File& remoteFile, const std::string& localPath) {
  auto localFile = LocalFile::Create(localPath);
  if (!localFile) {
    remoteFile.Close();
    return std::unexpected(localFile.error());
  }
  auto totalSize = remoteFile.Size();
  Status copied;
  if (!totalSize) {
    copied = std::unexpected(totalSize.error());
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

// The decoded bytes of a compressed source, read through the same interface.
class InflatingReader final : public Reader {
 public:
  InflatingReader(Reader& source, std::unique_ptr<platform::inflate::Decoder> decoder)
      : source_(source), decoder_(std::move(decoder)), input_(kInflateInputSize) {}

  ReadResult Read(std::span<std::byte> buffer) override {
    for (;;) {
      if (pending_.empty() && !sourceEnded_) {
        ReadResult got = source_.Read(input_);
        if (got.IsFailure()) return ReadResult::Failure(0, got.GetError());
        pending_ = std::span<const std::byte>(input_).first(got.Count());
        sourceEnded_ = got.IsEndOfFile();
      }
      auto decoded = decoder_->Decode(pending_, buffer);
      if (!decoded) return ReadResult::Failure(0, decoded.error());
      if (*decoded > 0) return ReadResult::More(*decoded);
      if (sourceEnded_ && pending_.empty()) {
        if (decoder_->Ended()) return ReadResult::EndOfFile(0);
        return ReadResult::Failure(0, platform::Error("the compressed data is cut short"));
      }
    }
  }

 private:
  static constexpr std::size_t kInflateInputSize = 256 * 1024;
  Reader& source_;
  std::unique_ptr<platform::inflate::Decoder> decoder_;
  std::vector<std::byte> input_;
  std::span<const std::byte> pending_;
  bool sourceEnded_ = false;
};

}  // namespace

Status DownloadFile(platform::sftp::Client& sftpClient, const std::string& remoteFilePath,
                    const std::string& localFilePath) {
  auto remoteFile = sftpClient.Open(remoteFilePath);
  if (!remoteFile) return std::unexpected(remoteFile.error());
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
    if (!entry) return std::unexpected(entry.error());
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
        if (!remoteFile) return std::unexpected(remoteFile.error());
        if (Status copied = CopyOpenFile(**remoteFile, (*entry)->localPath); !copied) {
          return copied;
        }
        break;
      }
    }
  }
}

platform::Result<bool> InflateFile(Reader& compressed, platform::inflate::Format format,
                                   std::int64_t expectedSize, const std::string& localFilePath) {
  auto decoder = platform::inflate::Decoder::Create(format);
  if (!decoder) return false;
  if (Status made = platform::MakeDirectories(platform::ParentDirectory(localFilePath)); !made) {
    return std::unexpected(made.error());
  }
  auto localFile = LocalFile::Create(localFilePath);
  if (!localFile) return std::unexpected(localFile.error());
  InflatingReader inflated(compressed, std::move(*decoder));
  auto reporter = NewProgressReader(inflated, expectedSize);
  std::vector<std::byte> buffer(kCopyBufferSize);
  for (;;) {
    ReadResult result = reporter->Read(buffer);
    // More than the file holds is as wrong as less, and is not written out.
    if (reporter->BytesRead() > expectedSize) return false;
    if (result.Count() > 0) {
      if (Status written = localFile->Write(std::span(buffer).first(result.Count())); !written) {
        return std::unexpected(written.error());
      }
    }
    if (result.IsFailure()) return false;
    if (result.IsEndOfFile()) break;
  }
  if (reporter->BytesRead() != expectedSize) return false;
  if (Status committed = localFile->Commit(); !committed) return std::unexpected(committed.error());
  PrintCompleted(localFilePath);
  return true;
}

}  // namespace simply_ssh
