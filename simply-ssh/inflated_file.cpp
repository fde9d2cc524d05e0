/*
 * Turns a compressed stream into a finished local file while the stream is still arriving. Create
 * sets up the decoder, the directories and the temporary file; Append then feeds each piece
 * through one fixed buffer into that file, and Finish comes last, because it empties file_.
 * Trouble inside Append is not reported to its caller: it sets failed_, which turns later calls
 * into no-ops and makes Finish return false.
 */
#include "simply-ssh/inflated_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/files.h"
#include "platform/output.h"
#include "simply-ssh/download.h"
#include "simply-ssh/progress_reader.h"

namespace simply_ssh {
namespace {

constexpr std::size_t kDecodeBufferSize = 256 * 1024;

// The directories that creating `directory` would add: each missing element, outermost first.
std::vector<std::string> MissingDirectories(std::string path) {
  std::vector<std::string> missing;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  // With only "/a" present, "/a/b/c" is recorded first and "/a/b" then goes in front of it, giving
  // {"/a/b", "/a/b/c"}.
  while (!path.empty() && path != "." && path != "/" && ::stat(path.c_str(), &info) != 0) {
    missing.insert(missing.begin(), path);
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    // For "/x" the slash is at 0, so the path becomes empty and the loop ends.
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  return missing;
}

}  // namespace

platform::Result<InflatedFile> InflatedFile::Create(platform::inflate::Format format,
                                                    const std::string& provisionalPath) {
  InflatedFile inflated;
  auto decoder = platform::inflate::Decoder::Create(format);
  if (!decoder) return ErrorOf(decoder);
  inflated.decoder_ = std::move(*decoder);
  const std::string directory = platform::ParentDirectory(provisionalPath);
  // Must come before MakeDirectories: afterwards nothing would be missing.
  inflated.createdDirectories_ = MissingDirectories(directory);
  if (platform::Status made = platform::MakeDirectories(directory); !made) {
    inflated.RemoveCreatedDirectories();
    return ErrorOf(made);
  }
  auto file = LocalFile::Create(provisionalPath);
  if (!file) {
    inflated.RemoveCreatedDirectories();
    return ErrorOf(file);
  }
  inflated.file_ = std::move(*file);
  inflated.buffer_.resize(kDecodeBufferSize);
  return inflated;
}

void InflatedFile::Abandon() {
  failed_ = true;
  if (file_) file_->Abandon();
  file_.reset();
}

void InflatedFile::Append(std::span<const char> data) {
  auto input = std::as_bytes(data);
  while (!failed_) {
    // Output beyond the buffer takes more rounds: 600 KiB needs at least three.
    auto decoded = decoder_->Decode(input, buffer_);
    if (!decoded) return Abandon();
    if (*decoded == 0) {
      // A decoder left with input and room always takes or gives something.
      if (input.empty()) return;
      continue;
    }
    size_ += static_cast<std::int64_t>(*decoded);
    if (!file_->Write(std::span(buffer_).first(*decoded))) return Abandon();
  }
}

platform::Result<bool> InflatedFile::Finish(std::int64_t expectedSize,
                                            const std::string& finalPath) {
  // What the decoder still holds back comes out for an empty input.
  Append({});
  // failed_ is tested first because file_ is empty after a failure; Retarget comes last, so only a
  // complete stream of the right size changes the target.
  if (failed_ || !decoder_->Ended() || size_ != expectedSize || !file_->Retarget(finalPath)) {
    Abandon();
    return false;
  }
  // Everything is written already: the progress line stands at its end at once.
  platform::PrintProgress(ProgressLine(size_, expectedSize));
  if (platform::Status committed = file_->Commit(); !committed) {
    file_.reset();
    return ErrorOf(committed);
  }
  file_.reset();
  PrintCompleted(finalPath);
  return true;
}

void InflatedFile::RemoveCreatedDirectories() {
  // The temporary file has to go first, since rmdir removes only empty directories.
  if (file_) file_->Abandon();
  file_.reset();
  for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) break;
  }
  createdDirectories_.clear();
}

}  // namespace simply_ssh
