// The removal of temporary files when SIGINT, SIGHUP or SIGTERM ends the program: a registry of
// the temporary files that exist right now, the handlers that remove them and then let the signal
// end the process as it would have, and a guard that blocks those signals while a file and its
// registry entry change together. For the download folder's own files (LocalFile).
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

namespace simply_ssh {

// The signals that end the program by default and whose arrival must not leave a temporary file.
inline constexpr int kCleanupSignals[] = {SIGINT, SIGHUP, SIGTERM};

// The longest name a registered file may have (NAME_MAX on Linux and macOS).
inline constexpr std::size_t kMaxRegisteredName = 255;

// Installs, once per process, the handler for each cleanup signal whose disposition is the
// default one. A signal the program ignores (SIGHUP once its terminal has gone) or handles itself
// stays as it is.
void InstallCleanupHandlers();

// Records `name` (at most kMaxRegisteredName bytes) in `directoryFd` as a file to remove should a
// cleanup signal come, and returns its slot, or -1 when every slot is taken (enough for the files
// a tree download keeps waiting for their shared flush, and more). The caller has the cleanup
// signals blocked (CleanupSignalsBlocked).
int RegisterTemporaryFile(int directoryFd, const std::string& name);

// Forgets the file of `slot`; the caller has the cleanup signals blocked.
void UnregisterTemporaryFile(int slot);

// For a helper thread, for good: blocks the cleanup signals on it, so that they reach the thread
// that owns the temporary files.
void LeaveCleanupSignals();

// Blocks the cleanup signals on this thread while a temporary file is created, renamed or
// removed together with its registry entry.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked();
  ~CleanupSignalsBlocked();
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace simply_ssh
