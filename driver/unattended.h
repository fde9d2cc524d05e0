// The run with nobody at the terminal (sitepull --host ALIAS --job NAME, from cron): the host
// file's records are printed as in the menu run, then the job runs for every record whose Host is
// ALIAS, in file order, with no menu and no terminal. The flow is passed in; main passes
// RunUnattendedFlow. Every failure ends the process with one log line: a job name that is not
// one of the jobs, no record with that Host, and whatever ends the flow.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "driver/settings.h"
#include "hosts/host_file.h"

namespace driver {

using UnattendedFlowFunction =
    std::function<void(const Settings& settings, const simply_ssh::hostConnection& record)>;

// The position in the action menu of the job that `name` ("sql" or "site") names; a name that
// names none ends the process.
std::size_t UnattendedJobPosition(std::string_view name);

void RunUnattended(const Settings& settings, std::string_view alias,
                   const UnattendedFlowFunction& flow);

}  // namespace driver
