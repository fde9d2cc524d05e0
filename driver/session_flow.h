// What the program does with one selected host: connect, make sure the remote folder "backup"
// exists, offer the action menu and run the chosen job. This module owns every connection it
// opens (and the first session on it) and keeps them open until the process ends. Connection and
// session failures end the process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/settings.h"
#include "platform/error.h"
#include "platform/picklist/picklist.h"
#include "simply-ssh/connection.h"
#include "simply-ssh/host_file.h"

namespace driver {

enum class FlowOutcome {
  kContinue,    // go on with the next record
  kEndProgram,  // the user cancelled the action menu: end without the final selection line
};

inline constexpr std::string_view kActionMenuPrompt = "What do you want to do?\nPick:";
inline const std::vector<std::string> kActionMenuEntries = {"Backup sql and download",
                                                            "Backup site", "Check serveur apache"};

// A job of the action menu, run on the host's connection with the chosen host label.
using FlowJob = std::function<void(simply_ssh::Connection& connection, const std::string& choice,
                                   const Settings& settings)>;

// What the flow calls outside itself. An empty pick is the terminal pick list; a job left empty
// does nothing.
struct FlowHooks {
  std::function<platform::Result<platform::picklist::Choice>(
      std::string_view prompt, const std::vector<std::string>& entries)>
      pick;
  FlowJob databaseBackup;  // position 0, "Backup sql and download"
  FlowJob siteBackup;      // position 1, "Backup site"
};

// The flow with the terminal pick list and the two backup jobs.
FlowOutcome RunSessionFlow(const Settings& settings, const simply_ssh::hostConnection& record,
                           const std::string& choice, std::size_t index);

// The flow with the given pick list and jobs.
FlowOutcome RunSessionFlowWith(const Settings& settings, const simply_ssh::hostConnection& record,
                               const std::string& choice, std::size_t index,
                               const FlowHooks& hooks);

// The connections the flow has opened so far, oldest first; all are still open.
std::size_t KeptConnectionCount();
simply_ssh::Connection& KeptConnection(std::size_t position);

}  // namespace driver
