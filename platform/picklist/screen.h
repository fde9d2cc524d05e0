// The pick list's terminal. Open takes the controlling terminal ("/dev/tty") over with curses:
// raw input, alternate screen, hidden cursor, no automatic wrap, cells bright white on black.
// The Screen owns the terminal until it is destroyed, which gives it back as it was. Open fails
// with "failed to create new screen: ..." or "failed to initialize screen: ..." and the cause.
#pragma once

#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/picklist/model.h"

namespace platform::picklist {

struct WindowSize {
  int width;
  int height;
};

struct Input {
  enum class Kind { kKey, kResize, kClosed };
  Kind kind;
  KeyPress press = {};  // for kKey
};

class Screen {
 public:
  static Result<Screen> Open();

  Screen(Screen&&) noexcept;
  Screen& operator=(Screen&&) noexcept;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen();

  // The window's size: what the terminal reports, else COLUMNS and LINES, else 80x25.
  WindowSize Size() const;
  Charset CharacterSet() const;

  // Shows `rows` (one per window row, each the window's width) in place of the whole screen.
  void Draw(const std::vector<Row>& rows);

  // Waits for the next key or window resize. kClosed when the terminal has gone away (read error,
  // end of file, hangup): the caller must not read again.
  Input Read();

 private:
  struct Terminal;
  explicit Screen(std::unique_ptr<Terminal> terminal);
  std::unique_ptr<Terminal> terminal_;
};

}  // namespace platform::picklist
