// The one file that speaks curses. The terminal is opened as "/dev/tty" and driven through its
// own curses SCREEN, so standard input and output stay untouched; everything changed on the way
// in (locale, signal handlers, terminal modes, wrap) is put back by ~Terminal.
#include "platform/picklist/screen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>  // last: it defines macros named after capabilities

#include "platform/picklist/unicode.h"

namespace platform::picklist {
namespace {

constexpr int kEscapeDelayMs = 50;
constexpr int kDefaultWidth = 80;
constexpr int kDefaultHeight = 25;
constexpr int kPaletteBrightWhite = 15;
constexpr int kPaletteBlack = 0;
constexpr char kDecWrapOff[] = "\x1b[?7l";
constexpr char kDecWrapOn[] = "\x1b[?7h";

// Set by the hangup handler that is installed while a list is open.
volatile std::sig_atomic_t hungUp = 0;

void OnHangup(int) { hungUp = 1; }

// The signals whose handlers curses or the list may replace.
constexpr int kSavedSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGWINCH};

int PositiveFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  return *end == '\0' && number > 0 && number <= 10000 ? static_cast<int>(number) : 0;
}

const char* Capability(const char* name) {
  char* value = tigetstr(name);
  return value == nullptr || value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

// Looks the terminal type up without keeping it (newterm's own failure would leak its screen).
Status CheckTerminalType(const char* type, int fd) {
  TERMINAL* current = cur_term;
  int found = 0;
  if (setupterm(type, fd, &found) != OK) {
    if (found == -1) return Fail("failed to create new screen: terminfo database not found");
    return Fail(std::string("failed to create new screen: terminal type \"") + type +
                "\" is unknown or cannot address the cursor");
  }
  TERMINAL* looked = set_curterm(current);
  del_curterm(looked);
  return {};
}

KeyPress KeyForFunctionCode(wint_t code) {
  switch (code) {
    case KEY_UP:
      return {Key::kUp};
    case KEY_DOWN:
      return {Key::kDown};
    case KEY_PPAGE:
      return {Key::kPageUp};
    case KEY_NPAGE:
      return {Key::kPageDown};
    case KEY_HOME:
      return {Key::kHome};
    case KEY_END:
      return {Key::kEnd};
    case KEY_ENTER:
      return {Key::kEnter};
    case KEY_RIGHT:
      return {Key::kRight};
    case KEY_LEFT:
      return {Key::kLeft};
    case KEY_BACKSPACE:
      return {Key::kBackspace};
    default:
      return {Key::kOther};
  }
}

}  // namespace

struct Screen::Terminal {
  FILE* tty = nullptr;
  SCREEN* screen = nullptr;
  Charset charset = Charset::kAscii;
  std::string savedLocale;
  struct sigaction savedActions[std::size(kSavedSignals)] = {};
  bool wrapChecked = false;
  std::string wrapOn;  // what turns automatic wrap back on, once turned off (a copy: the
                       // terminal description is freed with the screen)
  bool savedAutoMargin = false;
  bool gone = false;  // the terminal went away while the list was open

  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  ~Terminal() {
    if (screen != nullptr) {
      set_term(screen);
      if (!wrapOn.empty()) auto_right_margin = savedAutoMargin;
      endwin();
      delscreen(screen);
      if (!wrapOn.empty()) WriteToTerminal(wrapOn);
    }
    if (tty != nullptr) std::fclose(tty);
    // A terminal that went away sends its hangup signal when it pleases (the shell that ran us
    // passes it on late), often after the list has already given up on it: from now on it is
    // ignored, so the program ends as after a cancel. The old handler is never put back in
    // between, or a hangup landing in that moment would still kill the program.
    for (std::size_t i = 0; i < std::size(kSavedSignals); ++i) {
      if (gone && kSavedSignals[i] == SIGHUP) {
        signal(SIGHUP, SIG_IGN);
      } else {
        sigaction(kSavedSignals[i], &savedActions[i], nullptr);
      }
    }
    std::setlocale(LC_CTYPE, savedLocale.c_str());
  }

  // The size the terminal reports, else the environment's COLUMNS and LINES, else 80x25. Curses
  // would let COLUMNS and LINES override the terminal, so its idea of the size is set right.
  void ApplySize() {
    struct winsize reported = {};
    if (ioctl(fileno(tty), TIOCGWINSZ, &reported) != 0) reported = {};
    int width = reported.ws_col;
    if (width <= 0) width = PositiveFromEnvironment("COLUMNS");
    if (width <= 0) width = kDefaultWidth;
    int height = reported.ws_row;
    if (height <= 0) height = PositiveFromEnvironment("LINES");
    if (height <= 0) height = kDefaultHeight;
    if (COLS != width || LINES != height) resize_term(height, width);
  }

  // Bright white on black; with 8 colours the bold white of such terminals, without colours the
  // terminal's normal attributes.
  attr_t CellAttributes() {
    if (!has_colors() || start_color() == ERR) return A_NORMAL;
    if (COLORS >= 16) {
      init_pair(1, kPaletteBrightWhite, kPaletteBlack);
      return COLOR_PAIR(1);
    }
    init_pair(1, COLOR_WHITE, COLOR_BLACK);
    return COLOR_PAIR(1) | A_BOLD;
  }

  // Raw input without the carriage-return translation, so Enter arrives as 13 and Ctrl-J as 10,
  // and with all eight bits of each byte for UTF-8. (Curses' meta() would do the latter but also
  // switch the terminal's meta mode, which endwin does not switch back.)
  void SetInputModes() {
    struct termios modes = {};
    if (tcgetattr(fileno(tty), &modes) != 0) return;
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP);
    modes.c_cflag = (modes.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    if (tcsetattr(fileno(tty), TCSANOW, &modes) == 0) def_prog_mode();
  }

  // Sends `text` straight to the terminal, behind everything curses has written so far.
  void WriteToTerminal(std::string_view text) {
    std::fflush(tty);
    while (!text.empty()) {
      const ssize_t written = write(fileno(tty), text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // Called after the first drawing, once curses has sent its own start-up strings (which turn
  // wrap on where the terminal can). The terminal's own capability, else DEC's private mode 7 on a
  // terminal whose cursor addressing shows it to speak ECMA-48 (tmux and screen describe no such
  // capability but honour the mode).
  void TurnWrapOff() {
    const char* off = Capability("rmam");
    const char* on = Capability("smam");
    if (off == nullptr || on == nullptr) {
      const char* address = Capability("cup");
      if (address == nullptr || std::string_view(address).substr(0, 2) != "\x1b[") return;
      off = kDecWrapOff;
      on = kDecWrapOn;
    }
    WriteToTerminal(off);
    wrapOn = on;
    savedAutoMargin = auto_right_margin;
    auto_right_margin = FALSE;  // so curses knows the cursor stays at the right margin
  }
};

Screen::Screen(std::unique_ptr<Terminal> terminal) : terminal_(std::move(terminal)) {}
Screen::Screen(Screen&&) noexcept = default;
Screen& Screen::operator=(Screen&&) noexcept = default;
Screen::~Screen() = default;

Result<Screen> Screen::Open() {
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') return Fail("failed to create new screen: TERM is not set");

  auto terminal = std::make_unique<Terminal>();
  terminal->savedLocale = std::setlocale(LC_CTYPE, nullptr);
  for (std::size_t i = 0; i < std::size(kSavedSignals); ++i) {
    sigaction(kSavedSignals[i], nullptr, &terminal->savedActions[i]);
  }

  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return Fail("failed to initialize screen: " + ErrnoError("open", "/dev/tty", errno).Text());
  }
  terminal->tty = fdopen(fd, "r+");
  if (terminal->tty == nullptr) {
    const int error = errno;
    close(fd);
    return Fail("failed to initialize screen: " + ErrnoError("open", "/dev/tty", error).Text());
  }

  auto getenvOrEmpty = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value == nullptr ? "" : value);
  };
  const std::string localeName(
      LocaleName(getenvOrEmpty("LC_ALL"), getenvOrEmpty("LC_CTYPE"), getenvOrEmpty("LANG")));
  terminal->charset = CharsetOf(localeName);
  if (terminal->charset == Charset::kUtf8 &&
      std::setlocale(LC_CTYPE, localeName.c_str()) == nullptr &&
      std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr &&
      std::setlocale(LC_CTYPE, "en_US.UTF-8") == nullptr) {
    terminal->charset = Charset::kAscii;  // no UTF-8 locale installed: show ASCII only
  }
  if (terminal->charset == Charset::kAscii) std::setlocale(LC_CTYPE, "C");

  struct sigaction hangupAction = {};
  hangupAction.sa_handler = OnHangup;
  sigemptyset(&hangupAction.sa_mask);
  hangupAction.sa_flags = 0;  // no SA_RESTART: a hangup must end the wait for a key
  hungUp = 0;
  sigaction(SIGHUP, &hangupAction, nullptr);

  if (Status usable = CheckTerminalType(type, fd); !usable) return ErrorOf(usable);
  terminal->screen = newterm(type, terminal->tty, terminal->tty);
  if (terminal->screen == nullptr) {
    return Fail(std::string("failed to initialize screen: curses cannot drive terminal type \"") +
                type + "\"");
  }
  set_term(terminal->screen);
  terminal->ApplySize();
  raw();
  noecho();
  nonl();
  terminal->SetInputModes();
  keypad(stdscr, TRUE);
  set_escdelay(kEscapeDelayMs);
  curs_set(0);
  const attr_t cells = terminal->CellAttributes();
  wbkgdset(stdscr, static_cast<chtype>(cells) | ' ');
  wattrset(stdscr, static_cast<int>(cells));
  clearok(stdscr, TRUE);
  return Screen(std::move(terminal));
}

WindowSize Screen::Size() const { return {COLS, LINES}; }

Charset Screen::CharacterSet() const { return terminal_->charset; }

void Screen::Draw(const std::vector<Row>& rows) {
  werase(stdscr);
  for (std::size_t row = 0; row < rows.size() && row < static_cast<std::size_t>(LINES); ++row) {
    const std::u32string codes = ToCodePoints(rows[row].text);
    const std::wstring wide(codes.begin(), codes.end());
    // Writing into the bottom-right cell reports ERR (the cursor cannot move on); the cell is set.
    mvwaddnwstr(stdscr, static_cast<int>(row), 0, wide.c_str(), static_cast<int>(wide.size()));
  }
  wrefresh(stdscr);
  if (!terminal_->wrapChecked) {
    terminal_->wrapChecked = true;
    terminal_->TurnWrapOff();
  }
}

Input Screen::Read() {
  for (;;) {
    if (hungUp) {
      terminal_->gone = true;
      return {Input::Kind::kClosed};
    }
    wint_t code = 0;
    errno = 0;
    const int status = wget_wch(stdscr, &code);
    if (status == ERR) {
      if (hungUp || errno != EINTR) {
        terminal_->gone = true;
        return {Input::Kind::kClosed};
      }
      continue;  // another signal interrupted the wait
    }
    if (status == KEY_CODE_YES) {
      if (code == KEY_RESIZE) {
        terminal_->ApplySize();
        clearok(curscr, TRUE);
        return {Input::Kind::kResize};
      }
      return {Input::Kind::kKey, KeyForFunctionCode(code)};
    }
    if (code == 27) {
      // Bytes that follow Escape within the delay belong to a sequence curses did not know
      // (Alt and a key, say): only a lone Escape cancels.
      wtimeout(stdscr, 0);
      wint_t next = 0;
      const int nextStatus = wget_wch(stdscr, &next);
      wtimeout(stdscr, -1);
      if (nextStatus == KEY_CODE_YES) {
        ungetch(static_cast<int>(next));
        return {Input::Kind::kKey, {Key::kOther}};
      }
      if (nextStatus == OK) {
        unget_wch(static_cast<wchar_t>(next));
        return {Input::Kind::kKey, {Key::kOther}};
      }
    }
    return {Input::Kind::kKey, KeyForCode(static_cast<char32_t>(code))};
  }
}

}  // namespace platform::picklist
