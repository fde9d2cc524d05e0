// The connection of a selected host, on the driver's terms: a failure ends the process, with the
// lines that explain it (a refused host key, an unusable passphrase-protected key) on standard
// error before the fatal line.
#pragma once

#include <string>

#include "ssh/connection.h"

namespace driver {

// simply_ssh::Connect, or the end of the process with its error ("Failed to buffer: ",
// "Failed to key: " or "Failed to dial: " and the cause) after its explanation lines.
simply_ssh::Connection ConnectOrExit(const std::string& pathKey, const std::string& hostName,
                                     const std::string& port, const std::string& user);

}  // namespace driver
