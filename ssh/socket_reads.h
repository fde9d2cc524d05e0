// Large reads for the sockets of SSH connections. libssh 0.10 reads its socket 4 KiB at a time,
// with a poll before each read: a gigabyte costs half a million system calls. For a socket that
// is registered here, the process's recv() and poll() (which libssh calls) take up to 256 KiB
// from the kernel at once and hand it out from memory, and a poll finds that buffered data ready
// at once. read(), readv(), recvfrom() and recvmsg() of such a socket, and reads with flags (a
// peek, MSG_DONTWAIT, MSG_WAITALL), take what is buffered first, so no byte is skipped or served
// twice; every other descriptor goes to the C library unchanged. A socket is registered by the
// connection that owns it and released before it is closed. Where
// the C library's functions cannot be replaced (clang's sanitizer runtimes replace them
// themselves), registering does nothing and libssh reads as it always does.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define SITEPULL_LIBC_REPLACED 1
#endif
#endif
#if defined(__clang__) && defined(__SANITIZE_ADDRESS__)
#define SITEPULL_LIBC_REPLACED 1
#endif

namespace simply_ssh {

#ifdef SITEPULL_LIBC_REPLACED
inline constexpr bool kSocketReadsBuffered = false;
#else
inline constexpr bool kSocketReadsBuffered = true;
#endif

// Buffers the reads of `socket` from now on. A number registered again starts afresh: what was
// buffered for it is dropped. Returns false (and buffers nothing) when all the places are taken or
// buffering is not available in this build.
bool BufferSocketReads(int socket);

// Forgets `socket` and drops what is buffered for it; call before closing it.
void ReleaseSocketReads(int socket);

// How many reads the kernel has served for `socket` since it was registered (for tests).
std::size_t KernelReadsOf(int socket);

}  // namespace simply_ssh
