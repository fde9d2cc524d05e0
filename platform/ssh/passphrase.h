// The passphrase of a key, asked for on the controlling terminal (/dev/tty) as ssh does: the
// prompt and the answer go through the terminal alone, never standard input or output, with echo
// off while it is typed; a signal that ends the process meanwhile finds the terminal restored.
// The passphrase lives only in a Secret, which wipes its memory when it goes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/error.h"

namespace platform::ssh {

// A NUL-terminated text of at most kMaxSize bytes in a buffer of its own, wiped on destruction.
class Secret {
 public:
  static constexpr std::size_t kMaxSize = 1023;
  Secret() = default;
  // A move copies the text and wipes the source.
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&&) = delete;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  const char* CString() const { return buffer_; }
  std::size_t Size() const { return size_; }
  // Appends `c`; false (and nothing kept) when full.
  bool Append(char c);

 private:
  char buffer_[kMaxSize + 1] = {};
  std::size_t size_ = 0;
};

// Whether the process has a controlling terminal to ask on.
bool HaveTerminal();

// Shows `prompt` on the terminal and reads one line with echo off. Nothing when the terminal
// gives end of file before a line ends; errors: "open /dev/tty: ...", "read /dev/tty: ...".
// A line longer than Secret::kMaxSize is refused ("the passphrase is too long").
Result<std::optional<Secret>> AskPassphrase(std::string_view prompt);

// Writes `text` on the terminal, when there is one.
void TellTerminal(std::string_view text);

}  // namespace platform::ssh
