// What the benchmark clients share: the end of a run that failed (its reason on standard error,
// exit status 1), the dial with a key and a known_hosts file (a failure ends the process), and
// the line they end with on standard error, "seconds S maxrss_kib K", the wall
// time since `start` and the peak resident memory.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ssh/connection.h"

namespace bench {

[[noreturn]] inline void Stop(const std::string& reason) {
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::exit(1);
}

inline simply_ssh::Connection Dial(const std::string& address, const std::string& user,
                                   const std::string& key, const std::string& knownHosts) {
  auto settings = simply_ssh::sshConfig(user, key);
  if (!settings) Stop(settings.error().Text());
  settings->knownHostsPath = knownHosts;
  auto connection = simply_ssh::Dial(address, *settings);
  if (!connection) Stop("Failed to dial: " + connection.error().Text());
  return std::move(*connection);
}

inline void ReportSince(std::chrono::steady_clock::time_point start) {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "seconds %.3f maxrss_kib %ld\n", seconds, usage.ru_maxrss);
}

}  // namespace bench
