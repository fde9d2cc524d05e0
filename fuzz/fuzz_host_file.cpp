// The host file reader over any bytes. GetHost takes a path, so the input is put in an anonymous
// memory file and read back through /proc/self/fd. Every record it returns has a Host alias.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hosts/host_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("host_file", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t written = 0; written < size;) {
    ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<size_t>(n);
  }
  std::vector<simply_ssh::hostConnection> hosts =
      simply_ssh::GetHost("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  for (const simply_ssh::hostConnection& host : hosts) {
    if (host.Host.empty()) std::abort();
  }
  return 0;
}
