// The flushes of a test binary, counted and failed on demand: including this header (in one file
// of the binary) defines syncfs and fdatasync, which stand in for the C library's and call it.
// With flush_calls::failingSyncfs set, syncfs fails with EIO; fdatasync fails with EIO for the
// descriptor flush_calls::failingFdatasync. The counters may be read and reset between calls.
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>

namespace flush_calls {
inline std::atomic<bool> failingSyncfs = false;
inline std::atomic<int> failingFdatasync = -1;
inline std::atomic<int> syncfsCalls = 0;
inline std::atomic<int> fdatasyncCalls = 0;

// Counts a call of `name` and fails it (EIO) when `fails`; otherwise runs the C library's.
inline int Flush(const char* name, int fd, std::atomic<int>& calls, bool fails) {
  ++calls;
  if (fails) {
    errno = EIO;
    return -1;
  }
  return reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, name))(fd);
}
}  // namespace flush_calls

extern "C" int syncfs(int fd) noexcept {
  return flush_calls::Flush("syncfs", fd, flush_calls::syncfsCalls, flush_calls::failingSyncfs);
}

extern "C" int fdatasync(int fd) {
  return flush_calls::Flush("fdatasync", fd, flush_calls::fdatasyncCalls,
                            fd == flush_calls::failingFdatasync);
}
