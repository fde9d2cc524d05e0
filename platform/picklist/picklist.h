// The full-screen pick list on the controlling terminal. Pick takes over /dev/tty, lets the user
// choose one of `entries` and restores the terminal before it returns. Errors: "no choice
// selected" (cancel), "no choices to choose from" (empty list), "failed to create new screen: ..."
// or "failed to initialize screen: ..." when the terminal cannot be taken over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::picklist {

struct Choice {
  std::string text;   // the entry's text, unchanged
  std::size_t index;  // its 0-based position in `entries`
};

Result<Choice> Pick(std::string_view prompt, const std::vector<std::string>& entries);

}  // namespace platform::picklist
