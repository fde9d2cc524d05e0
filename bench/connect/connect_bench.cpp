// Times Connect from its start to "Connection ok " (key read, TCP connect, key exchange, host key
// check, authentication), and Connect followed by one command, as `ssh host true` does.
//   connect_bench KEY HOST PORT USER ROUNDS
// Prints "connect MEDIAN MIN MAX" and "connect+true MEDIAN MIN MAX" in milliseconds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/bench_client.h"
#include "ssh/connection.h"
#include "ssh/session.h"

namespace {

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s %.1f %.1f %.1f\n", what, ms[ms.size() / 2], ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: connect_bench KEY HOST PORT USER ROUNDS\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[5]));
  // Connect prints its lines; they go to /dev/null while the clock runs.
  const int terminal = ::dup(STDOUT_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY);
  std::vector<double> connectMs;
  std::vector<double> runMs;
  for (int round = 0; round < rounds; ++round) {
    ::dup2(devNull, STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    platform::Result<simply_ssh::Connection> connection =
        simply_ssh::Connect(argv[1], argv[2], argv[3], argv[4]);
    if (!connection) bench::Stop(connection.error().Text());
    const auto connected = std::chrono::steady_clock::now();
    platform::Result<simply_ssh::Session> session = simply_ssh::OpenSession(*connection);
    if (!session || !session->Run("true", {}, nullptr)) {
      ::dup2(terminal, STDOUT_FILENO);
      std::fprintf(stderr, "the command failed\n");
      return 1;
    }
    const auto ran = std::chrono::steady_clock::now();
    ::dup2(terminal, STDOUT_FILENO);
    connectMs.push_back(std::chrono::duration<double, std::milli>(connected - start).count());
    runMs.push_back(std::chrono::duration<double, std::milli>(ran - start).count());
  }
  Report("connect", connectMs);
  Report("connect+true", runMs);
  return 0;
}
