/*
 * Wraps simply_ssh::Connect so that a caller gets an open connection or never gets control back.
 */
#include "driver/connect.h"

#include <utility>
#include <vector>

#include "platform/output.h"

namespace driver {

simply_ssh::Connection ConnectOrExit(const std::string& pathKey, const std::string& hostName,
                                     const std::string& port, const std::string& user) {
  std::vector<std::string> explanation;
  platform::Result<simply_ssh::Connection> connection =
      simply_ssh::Connect(pathKey, hostName, port, user, &explanation);
  if (!connection) {
    // Fatal ends the process, so the explanation has to be printed first; past this block the
    // result surely holds a connection.
    for (const std::string& line : explanation) platform::PrintErrorLine(line);
    platform::Fatal(connection.error().Text());
  }
  return std::move(*connection);
}

}  // namespace driver
