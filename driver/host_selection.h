// The program's main loop: reads the host file, prints its records, offers their labels in the
// host menu and runs the session flow for every record whose Id equals the chosen position. The
// pick list and the flow are passed in; main passes the terminal pick list and RunSessionFlow.
// Nothing here ends the process: a menu that is not answered prints its line and returns, as does
// a flow that ends. The result tells whether an error kept the run from what was asked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/session_flow.h"
#include "driver/settings.h"
#include "hosts/host_file.h"
#include "platform/error.h"
#include "platform/picklist/picklist.h"

namespace driver {

using PickFunction = std::function<platform::picklist::Picked(
    std::string_view prompt, const std::vector<std::string>& entries)>;
using FlowFunction =
    std::function<FlowOutcome(const Settings& settings, const simply_ssh::hostConnection& record,
                              const std::string& choice, std::size_t index)>;

inline constexpr std::string_view kHostMenuPrompt = "Sélectionner un vhost de connection?\nChoix:";

// "{0 web1 192.0.2.10 22 deploy}", control bytes of the fields shown as
// platform::EscapeForDisplay shows them.
std::string RecordLine(const simply_ssh::hostConnection& record);

// A host label for the final selection line: its leading character (the Id's) as it is, the rest
// as platform::EscapeForDisplay shows it.
std::string ShownLabel(std::string_view label);

// The character whose code point is `id`, in UTF-8 (U+FFFD when `id` is no code point, a NUL
// byte for 0), a blank and `host`.
std::string HostLabel(std::uint64_t id, std::string_view host);

// Reads the host file and prints each record's line, as the host menu's run does first.
std::vector<simply_ssh::hostConnection> ReadHostRecords(const std::string& pathConfigSsh);

// False when the host menu could not be shown or a flow failed (FlowOutcome::failed): the program
// then ends with status 1. A cancel, an empty host list and a first run that only made the remote
// folder are no failures.
bool RunHostSelection(const Settings& settings, const PickFunction& pick, const FlowFunction& flow);

}  // namespace driver
