// Download benchmark client: connects to a server with a key and a known_hosts file, downloads
// one file (DownloadFile) or one tree (DownloadDirectory) and reports the wall time and the peak
// resident memory on standard error. Progress and completion lines go to standard output.
//
//   sftp_bench HOST:PORT USER KEY KNOWN_HOSTS file|tree REMOTE LOCAL [READ_LENGTH [IN_FLIGHT]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/bench_client.h"
#include "download/download.h"
#include "platform/output.h"
#include "ssh/connection.h"
#include "ssh/sftp_client.h"

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr,
                 "usage: sftp_bench HOST:PORT USER KEY KNOWN_HOSTS file|tree REMOTE LOCAL "
                 "[READ_LENGTH [IN_FLIGHT]]\n");
    return 2;
  }
  std::string address = argv[1], user = argv[2], key = argv[3], knownHosts = argv[4];
  std::string mode = argv[5], remote = argv[6], local = argv[7];
  platform::sftp::ClientOptions options;
  if (argc > 8) options.readLength = static_cast<std::uint32_t>(std::stoul(argv[8]));
  if (argc > 9) options.maxReadsInFlight = std::stoi(argv[9]);

  simply_ssh::Connection connection = bench::Dial(address, user, key, knownHosts);

  auto start = std::chrono::steady_clock::now();
  auto client = simply_ssh::OpenSftpClient(connection, options);
  if (!client) bench::Stop("Erreur connection: " + client.error().Text());
  platform::Status status = mode == "tree" ? simply_ssh::DownloadDirectory(**client, remote, local)
                                           : simply_ssh::DownloadFile(**client, remote, local);
  if (!status) bench::Stop("Erreur lors du téléchargement: " + status.error().Text());
  client->reset();
  bench::ReportSince(start);
  return 0;
}
