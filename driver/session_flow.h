// What the program does with one selected host: connect, make sure the remote folder "backup"
// exists, offer the action menu and run the chosen job; or, for a run with nobody at the terminal,
// run the job given in advance. This module owns every connection it opens (and the first session
// on it) and keeps them open until the process ends. Connection and session failures end the
// process; in the menu flow a job sheet that does not open and an action menu that cannot be
// shown are returned as a failed outcome, in the unattended flow every failure ends the process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/job_outcome.h"
#include "driver/settings.h"
#include "hosts/host_file.h"
#include "platform/error.h"
#include "platform/picklist/picklist.h"
#include "ssh/connection.h"

namespace driver {

// How the flow for one record ended, when it did not end the process.
struct FlowOutcome {
  // The action menu was cancelled, or could not be shown: end without the final selection line.
  bool endProgram = false;
  // An error kept the flow from doing what was asked: the job sheet did not open, or the action
  // menu could not take the terminal. The program ends with status 1.
  bool failed = false;
  bool operator==(const FlowOutcome&) const = default;
};

inline constexpr std::string_view kActionMenuPrompt = "What do you want to do?\nPick:";
inline const std::vector<std::string> kActionMenuEntries = {"Backup sql and download",
                                                            "Backup site", "Check serveur apache"};

// The positions of the two jobs in the action menu.
inline constexpr std::size_t kDatabaseBackupPosition = 0;
inline constexpr std::size_t kSiteBackupPosition = 1;

// A job of the action menu, run on the host's connection.
using FlowJob =
    std::function<JobOutcome(simply_ssh::Connection& connection, const Settings& settings)>;

// What the flow calls outside itself; each must be set (RunSessionFlow sets the terminal pick
// list and the two backup jobs).
struct FlowHooks {
  std::function<platform::picklist::Picked(std::string_view prompt,
                                           const std::vector<std::string>& entries)>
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

// The unattended flow: no menu, and the job at `position` of the action menu (one of the two
// backup jobs) runs also on the first run, right after the folder command made the folder. A job
// sheet that does not open ends the process with "Failed to open the job sheet: PATH".
void RunUnattendedFlow(const Settings& settings, const simply_ssh::hostConnection& record,
                       std::size_t position);

// The unattended flow with the given job.
void RunUnattendedFlowWith(const Settings& settings, const simply_ssh::hostConnection& record,
                           const FlowJob& job);

// The connections the flow has opened so far, oldest first; all are still open.
std::size_t KeptConnectionCount();
simply_ssh::Connection& KeptConnection(std::size_t position);

}  // namespace driver
