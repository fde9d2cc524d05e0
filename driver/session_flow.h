// What the program does with one selected host: connect, make sure the remote folder "backup"
// exists, offer the action menu and run the chosen job. The connection stays open until the
// process ends. Connection and session failures end the process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "driver/settings.h"
#include "simply-ssh/host_file.h"

namespace driver {

enum class FlowOutcome {
  kContinue,    // go on with the next record
  kEndProgram,  // the user cancelled the action menu: end without the final selection line
};

FlowOutcome RunSessionFlow(const Settings& settings, const simply_ssh::hostConnection& record,
                           const std::string& choice, std::size_t index);

}  // namespace driver
