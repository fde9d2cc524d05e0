/*
 * Writes time limits as seconds for error texts and turns deadlines into poll() timeouts.
 */
#include "ssh/deadline.h"

#include <algorithm>

namespace simply_ssh {

std::string LimitText(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  // Adding 1000 keeps leading zeros: 50 ms gives "1050", "050", then "05".
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "." + fraction + " s";
}

int Deadline::PollTimeout() const {
  // Rounded up, so poll() does not end early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - SteadyClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

}  // namespace simply_ssh
