#include "driver/session_flow.h"

namespace driver {

// Placeholder until the connection lands.
FlowOutcome RunSessionFlow(const Settings&, const simply_ssh::hostConnection&, const std::string&,
                           std::size_t) {
  return FlowOutcome::kContinue;
}

}  // namespace driver
