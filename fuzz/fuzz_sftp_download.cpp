// DownloadDirectory against a hostile server, into a scratch folder. The input is read as by
// fuzz_sftp_client (a mode byte, then the server's replies after VERSION). After each run the
// harness checks the promise that whatever the server lists, everything written stays inside
// the local directory: the scratch folder holds only that directory, and the tree holds only
// plain files and directories. Progress and completion lines go to /dev/null.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sftp/channel.h"
#include "platform/sftp/client.h"
#include "simply-ssh/download.h"

namespace {

using platform::Result;
using platform::Status;

class ScriptedChannel final : public platform::sftp::Channel {
 public:
  ScriptedChannel(std::vector<std::byte> script, size_t maxRead)
      : script_(std::move(script)), maxRead_(maxRead) {}

  Result<size_t> Read(std::span<std::byte> buffer) override {
    size_t count = std::min({buffer.size(), script_.size() - position_, maxRead_});
    std::copy_n(script_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
    position_ += count;
    return count;
  }
  Status Write(std::span<const std::byte>) override { return {}; }

 private:
  std::vector<std::byte> script_;
  size_t position_ = 0;
  size_t maxRead_;
};

void AppendU32(std::vector<std::byte>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::byte(value >> shift));
}

void AppendString(std::vector<std::byte>& out, std::string_view text) {
  AppendU32(out, static_cast<uint32_t>(text.size()));
  for (char c : text) out.push_back(std::byte(c));
}

std::vector<std::byte> VersionReply(bool offersLimits) {
  std::vector<std::byte> body;
  body.push_back(std::byte{2});  // VERSION
  AppendU32(body, 3);
  if (offersLimits) {
    AppendString(body, "limits@openssh.com");
    AppendString(body, "1");
  }
  std::vector<std::byte> packet;
  AppendU32(packet, static_cast<uint32_t>(body.size()));
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

constexpr std::array<size_t, 8> kMaxReads = {SIZE_MAX, 1, 3, 7, 64, 1000, 4096, 65536};

std::string scratch;  // made once; holds "copy" during a run

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Only plain files and directories below `path`.
bool OnlyFilesAndDirectories(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISREG(info.st_mode)) return true;
  if (!S_ISDIR(info.st_mode)) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!OnlyFilesAndDirectories(path + "/" + std::string(name))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::abort();
  ::close(null);
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/fuzz_download.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch = pattern;
  std::atexit([] { ::rmdir(scratch.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::vector<std::byte> script = VersionReply((mode & 1) != 0);
  const auto* replies = reinterpret_cast<const std::byte*>(data + 1);
  script.insert(script.end(), replies, replies + (size - 1));
  auto client = platform::sftp::Client::Start(
      std::make_unique<ScriptedChannel>(std::move(script), kMaxReads[(mode >> 1) & 7]));
  if (!client) return 0;

  const std::string local = scratch + "/copy";
  (void)simply_ssh::DownloadDirectory(**client, "site", local);

  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(scratch.c_str()), &::closedir);
  if (!dir) std::abort();
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != "copy") std::abort();  // written outside
  }
  if (::access(local.c_str(), F_OK) == 0 && !OnlyFilesAndDirectories(local)) std::abort();
  ::nftw(local.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
  return 0;
}
