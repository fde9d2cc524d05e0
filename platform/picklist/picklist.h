// The full-screen pick list on the controlling terminal. Pick takes over /dev/tty, lets the user
// choose one of `entries` and restores the terminal before it returns. It tells how the pick
// ended: an entry chosen, a cancel, a list with nothing to choose, or a terminal that could not be
// taken over ("failed to create new screen: ..." or "failed to initialize screen: ...").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::picklist {

struct Choice {
  std::string text;   // the entry's text, unchanged
  std::size_t index;  // its 0-based position in `entries`
};

enum class PickEnd {
  kChosen,           // an entry was accepted
  kCancelled,        // a cancel key, Enter while the search shows nothing, or the terminal closed
  kNothingToChoose,  // the list had no entries
  kFailed,           // the terminal could not be taken over
};

// How a pick ended: the chosen entry, or why there is none.
class Picked {
 public:
  // A chosen entry; implicit, so that a pick function returns its Choice as it is.
  Picked(Choice choice) : end_(PickEnd::kChosen), choice_(std::move(choice)) {}
  static Picked Cancelled() { return Picked(PickEnd::kCancelled); }
  static Picked NothingToChoose() { return Picked(PickEnd::kNothingToChoose); }
  static Picked Failed(Error error) { return Picked(std::move(error)); }

  PickEnd End() const { return end_; }
  // The chosen entry; only when End() is kChosen.
  const Choice& Chosen() const { return *choice_; }
  // Why nothing was chosen, as the user reads it: "no choice selected" for a cancel, "no choices
  // to choose from" for an empty list, the terminal's error for a failure.
  std::string Reason() const;

 private:
  explicit Picked(PickEnd end) : end_(end) {}
  explicit Picked(Error error) : end_(PickEnd::kFailed), error_(std::move(error)) {}

  PickEnd end_;
  std::optional<Choice> choice_;
  std::optional<Error> error_;
};

Picked Pick(std::string_view prompt, const std::vector<std::string>& entries);

}  // namespace platform::picklist
