#include "simply-ssh/socket_reads.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#ifdef SITEPULL_LIBC_REPLACED

namespace simply_ssh {

bool BufferSocketReads(int) { return false; }
void ReleaseSocketReads(int) {}
std::size_t KernelReadsOf(int) { return 0; }

}  // namespace simply_ssh

#else

namespace simply_ssh {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
// A process holds one connection per host record it walks; a few places are plenty.
constexpr std::size_t kPlaces = 8;

struct Place {
  int socket = -1;
  std::unique_ptr<char[]> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t kernelReads = 0;
};

std::array<Place, kPlaces>& Places() {
  static std::array<Place, kPlaces> places;
  return places;
}

Place* Find(int socket) {
  if (socket < 0) return nullptr;
  for (Place& place : Places()) {
    if (place.socket == socket) return &place;
  }
  return nullptr;
}

}  // namespace

bool BufferSocketReads(int socket) {
  if (socket < 0 || Find(socket) != nullptr) return socket >= 0;
  for (Place& place : Places()) {
    if (place.socket >= 0) continue;
    if (!place.buffer) place.buffer.reset(new char[kBufferSize]);
    place.socket = socket;
    place.begin = place.end = 0;
    place.kernelReads = 0;
    return true;
  }
  return false;
}

void ReleaseSocketReads(int socket) {
  if (Place* place = Find(socket)) {
    place->socket = -1;
    place->begin = place->end = 0;
  }
}

std::size_t KernelReadsOf(int socket) {
  Place* place = Find(socket);
  return place != nullptr ? place->kernelReads : 0;
}

}  // namespace simply_ssh

// The C library's own functions, found once.
namespace {

using RecvFunction = ssize_t (*)(int, void*, size_t, int);
using PollFunction = int (*)(struct pollfd*, nfds_t, int);

RecvFunction LibcRecv() {
  static auto function = reinterpret_cast<RecvFunction>(dlsym(RTLD_NEXT, "recv"));
  return function;
}

PollFunction LibcPoll() {
  static auto function = reinterpret_cast<PollFunction>(dlsym(RTLD_NEXT, "poll"));
  return function;
}

}  // namespace

extern "C" ssize_t recv(int socket, void* buffer, size_t length, int flags) {
  simply_ssh::Place* place = flags == 0 ? simply_ssh::Find(socket) : nullptr;
  if (place == nullptr || length == 0) return LibcRecv()(socket, buffer, length, flags);
  if (place->begin == place->end) {
    ssize_t got = LibcRecv()(socket, place->buffer.get(), simply_ssh::kBufferSize, 0);
    if (got <= 0) return got;  // errors, EAGAIN and the end of the stream as they are
    ++place->kernelReads;
    place->begin = 0;
    place->end = static_cast<std::size_t>(got);
  }
  std::size_t count = std::min(length, place->end - place->begin);
  std::memcpy(buffer, place->buffer.get() + place->begin, count);
  place->begin += count;
  return static_cast<ssize_t>(count);
}

extern "C" int poll(struct pollfd* descriptors, nfds_t count, int timeout) {
  bool buffered = false;
  for (nfds_t i = 0; i < count; ++i) {
    simply_ssh::Place* place = simply_ssh::Find(descriptors[i].fd);
    if (place != nullptr && place->begin < place->end && (descriptors[i].events & POLLIN)) {
      buffered = true;
    }
  }
  if (!buffered) return LibcPoll()(descriptors, count, timeout);
  // Buffered data is ready now. A lone socket is answered without asking the kernel (its other
  // events are seen at the next poll, once the buffer is drained); with other descriptors the
  // kernel is asked without waiting.
  if (count == 1) {
    descriptors[0].revents = POLLIN;
    return 1;
  }
  int ready = LibcPoll()(descriptors, count, 0);
  if (ready < 0) return ready;
  for (nfds_t i = 0; i < count; ++i) {
    simply_ssh::Place* place = simply_ssh::Find(descriptors[i].fd);
    if (place != nullptr && place->begin < place->end && (descriptors[i].events & POLLIN)) {
      if (descriptors[i].revents == 0) ++ready;
      descriptors[i].revents |= POLLIN;
    }
  }
  return ready;
}

#endif
