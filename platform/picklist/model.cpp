// The pick list's state machine and layout. Widths follow unicode.h; rows are built as code
// points, cut at the window's right edge and padded with blanks.
#include "platform/picklist/model.h"

#include <algorithm>
#include <cctype>

#include "platform/picklist/unicode.h"
#include "platform/utf8.h"

namespace platform::picklist {
namespace {

constexpr std::u32string_view kMarker = U" > ";
constexpr std::u32string_view kNoMarker = U"   ";
constexpr std::u32string_view kNoMatch = U" ! There are no choices matching your search query";
constexpr std::u32string_view kSearch = U"Search: ";

// `text` drawn from column `column` of a blank row `width` columns wide: characters that take no
// column are left out, a character that would cross the right edge is not drawn, and under ASCII
// every non-ASCII character is sent as "?".
std::string RowText(std::u32string_view text, int column, int width, Charset charset) {
  // The start column is capped at the width, so a very narrow window gives blanks only and the
  // padding count at the end cannot go negative.
  std::string out(static_cast<std::size_t>(std::min(column, width)), ' ');
  int used = std::min(column, width);
  for (char32_t code : text) {
    int columns = ColumnWidth(code);
    if (columns == 0) continue;
    if (charset == Charset::kAscii && code >= 0x80) {
      code = U'?';
      columns = 1;
    }
    // Drawing stops here instead of trying narrower characters further on: with one column left, a
    // two-column character ends the row and a blank fills the gap.
    if (used + columns > width) break;
    AppendUtf8(out, code);
    used += columns;
  }
  out.append(static_cast<std::size_t>(width - used), ' ');
  return out;
}

}  // namespace

KeyPress KeyForCode(char32_t code) {
  switch (code) {
    case 13:
      return {Key::kEnter};
    case 27:
      return {Key::kEscape};
    case 3:
      return {Key::kCtrlC};
    case 8:
    case 127:
      return {Key::kBackspace};
    default:
      if (IsControl(code)) return {Key::kOther};
      return {Key::kCharacter, code};
  }
}

std::string_view LocaleName(std::string_view lcAll, std::string_view lcCtype,
                            std::string_view lang) {
  if (!lcAll.empty()) return lcAll;
  if (!lcCtype.empty()) return lcCtype;
  return lang;
}

// "en_US.UTF-8@euro" loses everything up to the dot, then the part from "@", and "UTF-8" is
// reduced to "utf8". A name without a dot is compared whole, so "en_US" becomes "enus" and means
// ASCII.
Charset CharsetOf(std::string_view localeName) {
  std::string_view codeset = localeName;
  if (const auto dot = codeset.find('.'); dot != std::string_view::npos) {
    codeset.remove_prefix(dot + 1);
  }
  codeset = codeset.substr(0, codeset.find('@'));
  std::string plain;
  for (char c : codeset) {
    if (c != '-' && c != '_')
      plain.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return plain == "utf8" ? Charset::kUtf8 : Charset::kAscii;
}

Model::Model(std::string_view prompt, std::vector<std::string> entries)
    : entries_(std::move(entries)) {
  // An empty prompt still gives one empty line, and a prompt that ends in a line feed gives an
  // empty last line, so there is at least one prompt row.
  for (;;) {
    const auto end = prompt.find('\n');
    promptLines_.push_back(ToCodePoints(prompt.substr(0, end)));
    if (end == std::string_view::npos) break;
    prompt.remove_prefix(end + 1);
  }
  lowered_.reserve(entries_.size());
  // Kept at the same positions as entries_ and made once, so that a keystroke only has to lower
  // the search text. The loop reads entries_ because the parameter has been moved from.
  for (const std::string& entry : entries_) lowered_.push_back(LowerCaseUtf8(entry));
  Refilter();
}

Outcome Model::Press(const KeyPress& press, int height) {
  const int promptLines = PromptLines();
  // A page is the number of entry rows that Draw has room for: 24 rows with 2 prompt lines leave
  // 21, the last row being the search line. When the prompt fills the window, the whole height is
  // the step.
  const std::ptrdiff_t page = promptLines < height ? height - promptLines - 1 : height;
  switch (press.key) {
    case Key::kUp:
      Move(-1);
      break;
    case Key::kDown:
      Move(1);
      break;
    case Key::kPageUp:
      Move(-page);
      break;
    case Key::kPageDown:
      Move(page);
      break;
    case Key::kHome:
      MoveTo(0);
      break;
    case Key::kEnd:
      // size() - 1 would wrap round on an empty list.
      MoveTo(shown_.empty() ? 0 : shown_.size() - 1);
      break;
    case Key::kEnter:
    case Key::kRight:
      return place_ ? Outcome::kAccepted : Outcome::kCancelled;
    case Key::kEscape:
    case Key::kCtrlC:
    case Key::kLeft:
      return Outcome::kCancelled;
    case Key::kBackspace:
      if (!search_.empty()) {
        // Removes one code point, not one byte. The wider filter then puts the highlight back on
        // the first match.
        search_.pop_back();
        Refilter();
      }
      break;
    case Key::kCharacter:
      search_.push_back(press.character);
      Refilter();
      break;
    case Key::kOther:
      break;
  }
  return Outcome::kOpen;
}

std::optional<std::size_t> Model::Highlighted() const {
  if (!place_) return std::nullopt;
  // place_ counts within the filtered list; shown_ turns it into a position in entries_, which is
  // what callers need.
  return shown_[*place_];
}

std::string Model::SearchText() const { return ToUtf8(search_); }

void Model::Move(std::ptrdiff_t step) {
  if (shown_.empty()) return;
  if (!place_) {
    place_ = 0;
    return;
  }
  const auto last = static_cast<std::ptrdiff_t>(shown_.size()) - 1;
  // The sum is signed so that paging up by 21 from place 5 gives -16 and is clamped to 0 instead
  // of wrapping.
  place_ = static_cast<std::size_t>(
      std::clamp(static_cast<std::ptrdiff_t>(*place_) + step, std::ptrdiff_t{0}, last));
}

void Model::MoveTo(std::size_t place) {
  if (shown_.empty()) return;
  place_ = place_ ? place : 0;
}

// Rebuilds the filtered list from all entries after each change of the search text. The highlight
// goes to the first match or to none, so an old place_ can never point past the end of the new
// shown_.
void Model::Refilter() {
  // Both sides go through the same lowering, so the substring test ignores case: "AB" finds "Cab".
  const std::string needle = LowerCaseUtf8(ToUtf8(search_));
  shown_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (needle.empty() || lowered_[i].find(needle) != std::string::npos) shown_.push_back(i);
  }
  place_ = shown_.empty() ? std::nullopt : std::optional<std::size_t>(0);
}

// Prompt lines come first, entries fill the rows down to height - 2, and the search line takes the
// last row. The scroll position is not stored but worked out from the highlight at each call.
std::vector<Row> Model::Draw(int width, int height, Charset charset) const {
  // Negative sizes would become huge counts in the casts to size_t below.
  width = std::max(width, 0);
  height = std::max(height, 0);
  std::vector<Row> rows(static_cast<std::size_t>(height),
                        Row{std::string(static_cast<std::size_t>(width), ' ')});
  const int promptLines = PromptLines();
  for (int row = 0; row < std::min(promptLines, height); ++row) {
    rows[row].text = RowText(promptLines_[row], 1, width, charset);
  }
  const std::size_t place = place_.value_or(0);
  // Scrolls just far enough to keep the highlight on the last entry row. With 24 rows and 2 prompt
  // lines, place 20 gives first 0, and place 21 gives first 1, which puts it on row 22.
  const std::size_t first = static_cast<std::size_t>(
      std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(place) + promptLines + 2 - height));
  for (int row = promptLines; row <= height - 2; ++row) {
    const std::size_t at = first + static_cast<std::size_t>(row - promptLines);
    if (at >= shown_.size()) break;
    const bool highlighted = place_ && at == *place_;
    std::u32string line(highlighted ? kMarker : kNoMarker);
    line += ToCodePoints(entries_[shown_[at]]);
    rows[row] = Row{RowText(line, 0, width, charset), highlighted};
  }
  if (shown_.empty() && promptLines <= height - 2) {
    rows[promptLines].text = RowText(kNoMatch, 1, width, charset);
  }
  // Drawn last, so in a window too short for the prompt the search line replaces the prompt line
  // on the bottom row.
  if (height > 0) {
    std::u32string line(kSearch);
    line += search_;
    line += U'_';
    rows[height - 1] = Row{RowText(line, 1, width, charset)};
  }
  return rows;
}

}  // namespace platform::picklist
