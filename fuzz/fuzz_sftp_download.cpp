// DownloadDirectory against a hostile server, into a scratch folder. The input is read as by
// fuzz_sftp_client (a mode byte, then the server's replies after VERSION). After each run the
// harness checks the promise that whatever the server lists, everything written stays inside
// the local directory: the scratch folder holds only that directory, and the tree holds only
// plain files and directories. Progress and completion lines go to /dev/null.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "download/download.h"
#include "fuzz/scripted_server.h"
#include "platform/sftp/client.h"

namespace {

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
  auto client = platform::sftp::Client::Start(fuzz::ScriptedServer(data, size));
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
