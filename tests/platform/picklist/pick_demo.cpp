// Test program for the terminal tests: pick_demo [--twice] PROMPT [ENTRY...] opens the pick list
// with the prompt and entries (a "\n" in PROMPT is a line feed) and prints the result or the
// error on standard output, so a test can read it from a file after the list has closed. With
// --twice it opens the same list a second time afterwards, as the program does for its two menus.
#include <string>
#include <string_view>
#include <vector>

#include "platform/output.h"
#include "platform/picklist/picklist.h"

namespace {

void PickAndPrint(const std::string& prompt, const std::vector<std::string>& entries) {
  const platform::picklist::Picked picked = platform::picklist::Pick(prompt, entries);
  if (picked.End() == platform::picklist::PickEnd::kChosen) {
    const platform::picklist::Choice& choice = picked.Chosen();
    platform::PrintLine("choice: '" + choice.text + "' index: " + std::to_string(choice.index));
  } else {
    platform::PrintLine("error: " + picked.Reason());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool twice = argc > 1 && std::string_view(argv[1]) == "--twice";
  if (twice) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    platform::PrintLine("usage: pick_demo [--twice] PROMPT [ENTRY...]");
    return 2;
  }
  std::string prompt;
  for (std::string_view rest = argv[1]; !rest.empty();) {
    if (rest.starts_with("\\n")) {
      prompt += '\n';
      rest.remove_prefix(2);
    } else {
      prompt += rest.front();
      rest.remove_prefix(1);
    }
  }
  const std::vector<std::string> entries(argv + 2, argv + argc);
  PickAndPrint(prompt, entries);
  if (twice) PickAndPrint(prompt, entries);
  return 0;
}
