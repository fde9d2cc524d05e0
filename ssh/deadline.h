// Time limits of the dial: the moment after which a wait gives up, and the limit it stands for
// as error texts name it ("timed out after 30 s").
#pragma once

#include <chrono>
#include <string>

namespace simply_ssh {

using SteadyClock = std::chrono::steady_clock;

// "30 s", "0.25 s".
std::string LimitText(std::chrono::milliseconds limit);

struct Deadline {
  SteadyClock::time_point at;
  std::chrono::milliseconds limit;

  static Deadline After(std::chrono::milliseconds limit) {
    return Deadline{SteadyClock::now() + limit, limit};
  }
  // What poll() may wait, in milliseconds; 0 once the moment has passed.
  int PollTimeout() const;
  bool Passed() const { return SteadyClock::now() >= at; }
  // "timed out after 30 s"
  std::string TimedOut() const { return "timed out after " + LimitText(limit); }
};

}  // namespace simply_ssh
