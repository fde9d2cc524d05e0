// Test program for the terminal tests: pick_demo PROMPT [ENTRY...] opens the pick list with the
// prompt and entries (a "\n" in PROMPT is a line feed) and prints the result and the error on
// standard output, so a test can read them from a file after the list has closed.
#include <string>
#include <string_view>
#include <vector>

#include "platform/output.h"
#include "platform/picklist/picklist.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    platform::PrintLine("usage: pick_demo PROMPT [ENTRY...]");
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
  const auto choice = platform::picklist::Pick(prompt, entries);
  if (choice) {
    platform::PrintLine("choice: '" + choice->text + "' index: " + std::to_string(choice->index));
  } else {
    platform::PrintLine("error: " + choice.error().Text());
  }
  return 0;
}
