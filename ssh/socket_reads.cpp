#include "ssh/socket_reads.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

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
  if (socket < 0) return false;
  // A number registered again belongs to a new connection: nothing of the old one is kept.
  if (Place* place = Find(socket)) {
    place->begin = place->end = 0;
    place->kernelReads = 0;
    return true;
  }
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

template <typename Function>
Function Libc(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using RecvFunction = ssize_t (*)(int, void*, size_t, int);
using PollFunction = int (*)(struct pollfd*, nfds_t, int);

RecvFunction LibcRecv() {
  static auto function = Libc<RecvFunction>("recv");
  return function;
}

PollFunction LibcPoll() {
  static auto function = Libc<PollFunction>("poll");
  return function;
}

// Hands out what is buffered for `place` into `parts`, in order; a peek leaves it buffered.
std::size_t TakeBuffered(simply_ssh::Place& place, const iovec* parts, std::size_t count,
                         bool peek) {
  std::size_t from = place.begin;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < count && from < place.end; ++i) {
    std::size_t piece = std::min(parts[i].iov_len, place.end - from);
    std::memcpy(parts[i].iov_base, place.buffer.get() + from, piece);
    from += piece;
    taken += piece;
  }
  if (!peek) place.begin = from;
  return taken;
}

// A read of a registered socket into `parts`. What is buffered goes first, whatever the flags; a
// peek shows only that. An empty buffer is filled with one large read of the kernel for a plain
// read (MSG_DONTWAIT honoured); a read with other flags (a peek, MSG_WAITALL) then goes to the
// kernel as it is, the buffer holding nothing that should come before. Out-of-band data and the
// error queue are not the stream's: those reads always go to the kernel.
ssize_t BufferedRead(simply_ssh::Place& place, int socket, const iovec* parts, std::size_t count,
                     int flags) {
  std::size_t wanted = 0;
  for (std::size_t i = 0; i < count; ++i) wanted += parts[i].iov_len;
  const bool peek = (flags & MSG_PEEK) != 0;
  if (place.begin < place.end) {
    std::size_t taken = TakeBuffered(place, parts, count, peek);
    if (peek || (flags & MSG_WAITALL) == 0 || taken == wanted) return static_cast<ssize_t>(taken);
    // MSG_WAITALL: the rest comes from the kernel; an error there is seen by the next read.
    for (std::size_t i = 0, skip = taken; i < count; ++i) {
      if (skip >= parts[i].iov_len) {
        skip -= parts[i].iov_len;
        continue;
      }
      ssize_t got = LibcRecv()(socket, static_cast<char*>(parts[i].iov_base) + skip,
                               parts[i].iov_len - skip, flags);
      if (got <= 0) break;
      taken += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < parts[i].iov_len - skip) break;
      skip = 0;
    }
    return static_cast<ssize_t>(taken);
  }
  if ((flags & ~MSG_DONTWAIT) != 0) {
    // Straight to the kernel, into the first part that has room (a stream read may stop there).
    for (std::size_t i = 0; i < count; ++i) {
      if (parts[i].iov_len > 0)
        return LibcRecv()(socket, parts[i].iov_base, parts[i].iov_len, flags);
    }
    return 0;
  }
  ssize_t got = LibcRecv()(socket, place.buffer.get(), simply_ssh::kBufferSize, flags);
  if (got <= 0) return got;  // errors, EAGAIN and the end of the stream as they are
  ++place.kernelReads;
  place.begin = 0;
  place.end = static_cast<std::size_t>(got);
  return static_cast<ssize_t>(TakeBuffered(place, parts, count, false));
}

// The registered place of `socket` when a read of `wanted` bytes with `flags` is ours to serve.
simply_ssh::Place* Served(int socket, std::size_t wanted, int flags) {
  if (wanted == 0 || (flags & (MSG_OOB | MSG_ERRQUEUE)) != 0) return nullptr;
  return simply_ssh::Find(socket);
}

}  // namespace

extern "C" ssize_t recv(int socket, void* buffer, size_t length, int flags) {
  simply_ssh::Place* place = Served(socket, length, flags);
  if (place == nullptr) return LibcRecv()(socket, buffer, length, flags);
  const iovec part{buffer, length};
  return BufferedRead(*place, socket, &part, 1, flags);
}

extern "C" ssize_t recvfrom(int socket, void* buffer, size_t length, int flags, sockaddr* from,
                            socklen_t* fromLength) {
  using Function = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
  static auto libc = Libc<Function>("recvfrom");
  simply_ssh::Place* place = Served(socket, length, flags);
  if (place == nullptr) return libc(socket, buffer, length, flags, from, fromLength);
  // A connected stream names no sender.
  if (from != nullptr && fromLength != nullptr) *fromLength = 0;
  const iovec part{buffer, length};
  return BufferedRead(*place, socket, &part, 1, flags);
}

extern "C" ssize_t recvmsg(int socket, msghdr* message, int flags) {
  using Function = ssize_t (*)(int, msghdr*, int);
  static auto libc = Libc<Function>("recvmsg");
  std::size_t wanted = 0;
  for (std::size_t i = 0; i < message->msg_iovlen; ++i) wanted += message->msg_iov[i].iov_len;
  simply_ssh::Place* place = Served(socket, wanted, flags);
  // Ancillary data travels with the kernel's bytes only.
  if (place == nullptr || message->msg_controllen != 0) return libc(socket, message, flags);
  message->msg_namelen = 0;
  message->msg_flags = 0;
  return BufferedRead(*place, socket, message->msg_iov, message->msg_iovlen, flags);
}

extern "C" ssize_t read(int descriptor, void* buffer, size_t length) {
  using Function = ssize_t (*)(int, void*, size_t);
  static auto libc = Libc<Function>("read");
  simply_ssh::Place* place = Served(descriptor, length, 0);
  if (place == nullptr) return libc(descriptor, buffer, length);
  const iovec part{buffer, length};
  return BufferedRead(*place, descriptor, &part, 1, 0);
}

extern "C" ssize_t readv(int descriptor, const iovec* parts, int count) {
  using Function = ssize_t (*)(int, const iovec*, int);
  static auto libc = Libc<Function>("readv");
  std::size_t wanted = 0;
  for (int i = 0; i < count; ++i) wanted += parts[i].iov_len;
  simply_ssh::Place* place = count > 0 ? Served(descriptor, wanted, 0) : nullptr;
  if (place == nullptr) return libc(descriptor, parts, count);
  return BufferedRead(*place, descriptor, parts, static_cast<std::size_t>(count), 0);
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
