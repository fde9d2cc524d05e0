// Pick: the model driven by the curses screen until a key accepts or cancels, or the terminal
// goes away (which cancels).
#include "platform/picklist/picklist.h"

#include "platform/picklist/model.h"
#include "platform/picklist/screen.h"

namespace platform::picklist {

Result<Choice> Pick(std::string_view prompt, const std::vector<std::string>& entries) {
  Result<Screen> screen = Screen::Open();
  if (!screen) return ErrorOf(screen);
  if (entries.empty()) return Fail("no choices to choose from");

  Model model(prompt, entries);
  for (;;) {
    const WindowSize size = screen->Size();
    screen->Draw(model.Draw(size.width, size.height, screen->CharacterSet()));
    const Input input = screen->Read();
    if (input.kind == Input::Kind::kResize) continue;
    if (input.kind == Input::Kind::kClosed) return Fail("no choice selected");
    switch (model.Press(input.press, size.height)) {
      case Outcome::kOpen:
        break;
      case Outcome::kAccepted: {
        const std::size_t index = *model.Highlighted();
        return Choice{entries[index], index};
      }
      case Outcome::kCancelled:
        return Fail("no choice selected");
    }
  }
}

}  // namespace platform::picklist
