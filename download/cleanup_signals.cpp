#include "download/cleanup_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace simply_ssh {
namespace {

// The temporary files that exist right now, for the signal handler: fixed storage, written only
// while the cleanup signals are blocked on the writing thread, read by the handler without
// allocating. A slot's state is kFree, kClaimed (being filled or emptied) or kLive.
// Enough for the files that wait to be committed together (LocalFile::MostCommittedTogether), and
// more.
constexpr int kRegistrySlots = 2048 + 64;
enum SlotState : int { kFree, kClaimed, kLive };
struct Slot {
  std::atomic<int> state{kFree};
  int directoryFd = -1;
  char name[kMaxRegisteredName + 1] = {};
};
Slot registry[kRegistrySlots];

// Removes every live temporary file, then lets the signal do what it does by default (end the
// process with the status of that signal).
extern "C" void RemoveTemporaryFilesAndReraise(int signalNumber) {
  for (Slot& slot : registry) {
    if (slot.state.load() == kLive) ::unlinkat(slot.directoryFd, slot.name, 0);
  }
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signalNumber, &byDefault, nullptr);
  ::raise(signalNumber);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
}

}  // namespace

void InstallCleanupHandlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction cleanup = {};
    cleanup.sa_handler = RemoveTemporaryFilesAndReraise;
    sigemptyset(&cleanup.sa_mask);
    for (int signalNumber : kCleanupSignals) sigaddset(&cleanup.sa_mask, signalNumber);
    cleanup.sa_flags = SA_RESTART;
    for (int signalNumber : kCleanupSignals) {
      struct sigaction current = {};
      if (::sigaction(signalNumber, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      ::sigaction(signalNumber, &cleanup, nullptr);
    }
  });
}

int RegisterTemporaryFile(int directoryFd, const std::string& name) {
  // The search starts after the slot taken last: with many files waiting for their commit, the
  // slots before it are mostly live, and each would cost an atomic exchange.
  static std::atomic<int> after{0};
  const int start = after.load(std::memory_order_relaxed);
  for (int step = 0; step < kRegistrySlots; ++step) {
    const int i = (start + step) % kRegistrySlots;
    if (registry[i].state.load(std::memory_order_relaxed) != kFree) continue;
    int expected = kFree;
    if (!registry[i].state.compare_exchange_strong(expected, kClaimed)) continue;
    registry[i].directoryFd = directoryFd;
    std::memcpy(registry[i].name, name.c_str(), name.size() + 1);
    registry[i].state.store(kLive);
    after.store((i + 1) % kRegistrySlots, std::memory_order_relaxed);
    return i;
  }
  return -1;
}

void UnregisterTemporaryFile(int slot) {
  registry[slot].state.store(kClaimed);
  registry[slot].directoryFd = -1;
  registry[slot].name[0] = '\0';
  registry[slot].state.store(kFree);
}

namespace {

sigset_t CleanupSignalSet() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signalNumber : kCleanupSignals) sigaddset(&signals, signalNumber);
  return signals;
}

}  // namespace

void LeaveCleanupSignals() {
  const sigset_t signals = CleanupSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

CleanupSignalsBlocked::CleanupSignalsBlocked() {
  const sigset_t signals = CleanupSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &signals, &saved_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace simply_ssh
