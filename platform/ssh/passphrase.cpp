/*
 * Asks for a passphrase on the terminal and keeps the typed bytes in a buffer that is wiped on
 * destruction. AskPassphrase saves the terminal settings, installs signal handlers, turns echo
 * off, reads up to the line end, then undoes this in reverse. The file-level globals carry the
 * saved state to the handler, so they must be filled before it is installed, and only one question
 * can be open at a time.
 */
#include "platform/ssh/passphrase.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::ssh {
namespace {

constexpr const char* kTerminal = "/dev/tty";

// What a signal handler needs to give the terminal back: the handler runs on this, the only
// thread that asks, while echo is off.
int gTerminal = -1;
termios gSaved{};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gEarlier[sizeof kSignals / sizeof kSignals[0]];

// Restores the terminal, then lets the signal do what it did before (end the process, or the
// program's own handler).
void RestoreAndResend(int signal) {
  // TCSAFLUSH also drops input typed but not yet read, so a half-typed passphrase does not reach
  // whatever reads the terminal next.
  tcsetattr(gTerminal, TCSAFLUSH, &gSaved);
  for (std::size_t k = 0; k < sizeof kSignals / sizeof kSignals[0]; ++k) {
    if (kSignals[k] == signal) sigaction(signal, &gEarlier[k], nullptr);
  }
  // The signal is blocked while its handler runs, so this one is delivered on return, to the
  // disposition just put back.
  raise(signal);
}

// Continues after a short write; an error other than EINTR silently drops the rest.
void Write(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// explicit_bzero, unlike memset, is not optimised away; the zeroed source is left a valid empty
// text.
Secret::Secret(Secret&& other) noexcept : size_(other.size_) {
  memcpy(buffer_, other.buffer_, sizeof buffer_);
  explicit_bzero(other.buffer_, sizeof other.buffer_);
  other.size_ = 0;
}

Secret::~Secret() { explicit_bzero(buffer_, sizeof buffer_); }

// The buffer has one byte beyond kMaxSize, so the 1023rd character still leaves room for the NUL.
bool Secret::Append(char c) {
  if (size_ == kMaxSize) return false;
  buffer_[size_++] = c;
  buffer_[size_] = '\0';
  return true;
}

bool HaveTerminal() {
  const int fd = ::open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void TellTerminal(std::string_view text) {
  Descriptor terminal{::open(kTerminal, O_WRONLY | O_NOCTTY | O_CLOEXEC)};
  if (terminal.fd >= 0) Write(terminal.fd, text);
}

Result<std::optional<Secret>> AskPassphrase(std::string_view prompt) {
  Descriptor terminal{::open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (terminal.fd < 0) return Fail("open /dev/tty: " + ErrnoText(errno));
  termios saved{};
  // When the settings can't be read, echo and signal handlers stay untouched and the line is still
  // read.
  const bool isTerminal = tcgetattr(terminal.fd, &saved) == 0;
  if (isTerminal) {
    gTerminal = terminal.fd;
    gSaved = saved;
    struct sigaction restore {};
    restore.sa_handler = RestoreAndResend;
    sigemptyset(&restore.sa_mask);
    // Handlers go in before echo goes off, so no listed signal can end the process with echo still
    // off.
    for (std::size_t k = 0; k < sizeof kSignals / sizeof kSignals[0]; ++k) {
      sigaction(kSignals[k], &restore, &gEarlier[k]);
    }
    termios quiet = saved;
    // ICANON and ISIG stay set: the terminal still handles backspace, and Ctrl-C still raises
    // SIGINT.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    tcsetattr(terminal.fd, TCSAFLUSH, &quiet);
  }
  Write(terminal.fd, prompt);

  Secret secret;
  bool tooLong = false, ended = false;
  int readError = 0;
  for (;;) {
    char c;
    const ssize_t got = ::read(terminal.fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Kept aside because the restoring calls below may overwrite errno.
      readError = errno;
      break;
    }
    if (got == 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    // An overlong line is still read to its end before being refused.
    if (!secret.Append(c)) tooLong = true;
    c = '\0';
  }

  if (isTerminal) {
    tcsetattr(terminal.fd, TCSAFLUSH, &saved);
    for (std::size_t k = 0; k < sizeof kSignals / sizeof kSignals[0]; ++k) {
      sigaction(kSignals[k], &gEarlier[k], nullptr);
    }
    gTerminal = -1;
  }
  // The line end the typist's Enter did not show.
  Write(terminal.fd, "\n");
  if (readError != 0) return Fail("read /dev/tty: " + ErrnoText(readError));
  // Enter alone yields an empty Secret, not nothing; text cut off by end of file counts as an
  // answer.
  if (ended && secret.Size() == 0) return std::optional<Secret>();
  if (tooLong) return Fail("the passphrase is too long");
  return std::optional<Secret>(std::move(secret));
}

}  // namespace platform::ssh
