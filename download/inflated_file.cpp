#include "download/inflated_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "download/download.h"
#include "download/progress_reader.h"
#include "platform/files.h"
#include "platform/output.h"

namespace simply_ssh {

using platform::digest::NameOf;

namespace {

constexpr std::size_t kDecodeBufferSize = 256 * 1024;
// More than any trailer line: the tag, a kind name and a digest.
constexpr std::size_t kHeldBack = 256;

// The directories that creating `directory` would add: each missing element, outermost first.
std::vector<std::string> MissingDirectories(std::string path) {
  std::vector<std::string> missing;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  while (!path.empty() && path != "." && path != "/" && ::stat(path.c_str(), &info) != 0) {
    missing.insert(missing.begin(), path);
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  return missing;
}

}  // namespace

platform::Result<InflatedFile> InflatedFile::Create(platform::inflate::Format format,
                                                    DigestTrailer trailer,
                                                    const std::string& provisionalPath) {
  InflatedFile inflated;
  auto decoder = platform::inflate::Decoder::Create(format);
  if (!decoder) return ErrorOf(decoder);
  inflated.decoder_ = std::move(*decoder);
  auto digest = platform::digest::Digest::Create(trailer.kind);
  if (!digest) return ErrorOf(digest);
  inflated.digest_ = std::move(*digest);
  inflated.trailer_ = std::move(trailer);
  const std::string directory = platform::ParentDirectory(provisionalPath);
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
  compressed_ += static_cast<std::int64_t>(data.size());
  while (!failed_) {
    auto decoded = decoder_->Decode(input, buffer_);
    if (!decoded) return Abandon();
    if (*decoded == 0) {
      // A decoder left with input and room always takes or gives something.
      if (input.empty()) return;
      continue;
    }
    // A bomb stops here, before what passes the bound is written.
    decoded_ += static_cast<std::int64_t>(*decoded);
    if (decoded_ > kMaxExpansion * compressed_ + kExpansionAllowance) return Abandon();
    if (!Keep(std::span(buffer_).first(*decoded))) return Abandon();
  }
}

bool InflatedFile::Write(std::span<const std::byte> content) {
  if (content.empty()) return true;
  digest_->Update(content);
  size_ += static_cast<std::int64_t>(content.size());
  return static_cast<bool>(file_->Write(content));
}

bool InflatedFile::Keep(std::span<const std::byte> decoded) {
  if (decoded.size() >= kHeldBack) {
    if (!Write(held_)) return false;
    held_.assign(decoded.end() - kHeldBack, decoded.end());
    return Write(decoded.first(decoded.size() - kHeldBack));
  }
  held_.insert(held_.end(), decoded.begin(), decoded.end());
  if (held_.size() <= kHeldBack) return true;
  const std::size_t extra = held_.size() - kHeldBack;
  if (!Write(std::span(held_).first(extra))) return false;
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(extra));
  return true;
}

platform::Result<bool> InflatedFile::Finish(std::int64_t expectedSize,
                                            const std::string& finalPath) {
  // What the decoder still holds back comes out for an empty input.
  Append({});
  bool proven = !failed_ && decoder_->Ended();
  if (proven) {
    // The content ends where the last trailer line starts; the trailer must hold the digest of
    // the content before it.
    const std::string_view tail(reinterpret_cast<const char*>(held_.data()), held_.size());
    const std::size_t at = tail.rfind("\n" + trailer_.tag + " ");
    proven = at != std::string_view::npos && Write(std::span(held_).first(at));
    proven = proven && tail.substr(at + 1) == trailer_.tag + " " +
                                                  std::string(NameOf(trailer_.kind)) + " " +
                                                  digest_->Text() + "\n";
  }
  if (!proven || size_ != expectedSize || !file_->Retarget(finalPath)) {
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
  if (file_) file_->Abandon();
  file_.reset();
  for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) break;
  }
  createdDirectories_.clear();
}

}  // namespace simply_ssh
