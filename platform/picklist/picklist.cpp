// Pick: the model driven by the curses screen until a key accepts or cancels, or the terminal
// goes away (which cancels).
#include "platform/picklist/picklist.h"

#include "platform/picklist/model.h"
#include "platform/picklist/screen.h"

namespace platform::picklist {

std::string Picked::Reason() const {
  switch (end_) {
    case PickEnd::kChosen:
      return "";
    case PickEnd::kCancelled:
      return "no choice selected";
    case PickEnd::kNothingToChoose:
      return "no choices to choose from";
    case PickEnd::kFailed:
      // error_ is read for this end only, so it must hold an error whenever end_ is kFailed.
      return error_->Text();
  }
  return "";
}

Picked Pick(std::string_view prompt, const std::vector<std::string>& entries) {
  // The screen is opened before the list is checked, so a terminal that cannot be opened is
  // reported even when there are no entries.
  Result<Screen> screen = Screen::Open();
  if (!screen) return Picked::Failed(screen.error());
  if (entries.empty()) return Picked::NothingToChoose();

  Model model(prompt, entries);
  for (;;) {
    // Asked again each round, so a resize only needs to loop, and the key is applied with the
    // height the user saw drawn.
    const WindowSize size = screen->Size();
    screen->Draw(model.Draw(size.width, size.height, screen->CharacterSet()));
    const Input input = screen->Read();
    if (input.kind == Input::Kind::kResize) continue;
    if (input.kind == Input::Kind::kClosed) return Picked::Cancelled();
    switch (model.Press(input.press, size.height)) {
      case Outcome::kOpen:
        break;
      case Outcome::kAccepted: {
        // Press accepts only while an entry is highlighted, so there is a value here. The model's
        // copy keeps the caller's order, so the index fits both lists.
        const std::size_t index = *model.Highlighted();
        return Choice{entries[index], index};
      }
      case Outcome::kCancelled:
        return Picked::Cancelled();
    }
  }
}

}  // namespace platform::picklist
