// The pick list without a terminal: its state (entries, search text, highlight), what a key does
// to that state, and the rows of text a state shows in a window of a given size. A Model keeps
// its own copy of the prompt and the entries; nothing in it fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::picklist {

enum class Key {
  kUp,
  kDown,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
  kEnter,
  kRight,
  kLeft,
  kEscape,
  kCtrlC,
  kBackspace,
  kCharacter,  // a character for the search text
  kOther,      // any key that does nothing
};

struct KeyPress {
  Key key = Key::kOther;
  char32_t character = 0;  // set for Key::kCharacter only
  bool operator==(const KeyPress&) const = default;
};

// The key a plain character code stands for: 13 Enter, 27 Escape, 3 Ctrl-C, 8 and 127 Backspace,
// every other control code (below 32, 127 to 159) nothing, anything else a character.
KeyPress KeyForCode(char32_t code);

enum class Charset { kUtf8, kAscii };

// The first non-empty of the three locale names, "" when all are empty.
std::string_view LocaleName(std::string_view lcAll, std::string_view lcCtype,
                            std::string_view lang);

// UTF-8 when the locale's code set is UTF-8 ("en_US.UTF-8", "C.utf8@euro", a bare "UTF-8"), 7-bit
// ASCII for every other name ("C", "POSIX", "de_DE.ISO-8859-1", "").
Charset CharsetOf(std::string_view localeName);

// One screen row: the window's width in columns exactly, as UTF-8 (only ASCII under kAscii).
struct Row {
  std::string text;
  bool highlighted = false;  // the row of the highlighted entry
  bool operator==(const Row&) const = default;
};

enum class Outcome { kOpen, kAccepted, kCancelled };

class Model {
 public:
  // The prompt is split at its line feeds; the first entry is highlighted, the search is empty.
  Model(std::string_view prompt, std::vector<std::string> entries);

  // Applies one key for a window of `height` rows (the page step depends on it). kAccepted
  // leaves the chosen entry in Highlighted(); accepting while nothing is highlighted cancels.
  Outcome Press(const KeyPress& press, int height);

  // The highlighted entry's position in the full list; none while the search leaves nothing.
  std::optional<std::size_t> Highlighted() const;
  // The search text typed so far, in UTF-8.
  std::string SearchText() const;

  // The `height` rows of a window `width` columns wide.
  std::vector<Row> Draw(int width, int height, Charset charset) const;

 private:
  int PromptLines() const { return static_cast<int>(promptLines_.size()); }
  void Move(std::ptrdiff_t step);
  void MoveTo(std::size_t place);
  void Refilter();

  std::vector<std::u32string> promptLines_;
  std::vector<std::string> entries_;
  std::vector<std::string> lowered_;  // entries_ in lower case, for the search
  std::u32string search_;
  std::vector<std::size_t> shown_;    // positions in entries_ that the search leaves, in order
  std::optional<std::size_t> place_;  // the highlighted entry's place in shown_
};

}  // namespace platform::picklist
