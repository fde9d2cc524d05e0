// Reads the host file, an OpenSSH-style client configuration, into the list of servers that the
// host menu offers. Only the Host, HostName, Port and User lines are read. A file that cannot be
// read is reported on standard output and gives an empty list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simply_ssh {

struct hostConnection {
  std::uint64_t Id = 0;
  std::string Host;
  std::string HostName;
  std::string Port;
  std::string User;
};

std::vector<hostConnection> GetHost(const std::string& path);

}  // namespace simply_ssh
