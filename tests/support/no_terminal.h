// Test support: takes the test process off its controlling terminal, so that code which would
// ask on /dev/tty (a key's passphrase) finds none, as under cron, also when the tests are run
// from a terminal. Nothing changes when there is no terminal to begin with.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace test_support {

// Detaches this process (never a session leader under ctest) from its controlling terminal.
inline void LeaveTerminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ::ioctl(fd, TIOCNOTTY);
  ::close(fd);
}

}  // namespace test_support
