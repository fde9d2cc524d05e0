// Database job benchmark client: connects to a server with a key and a known_hosts file and runs
// the real database job (driver::RunDatabaseBackup) on one job row, which dumps DATABASE on the
// server into backup/ and brings it to LOCAL_DIR/DATABASE_STAMP.sql. The MySQL password comes
// from the environment variable BENCH_DB_PASSWORD, never from the command line. The job's lines
// go to standard output; the wall time and the peak resident memory go to standard error. A
// failure ends the process as the job does.
//
//   BENCH_DB_PASSWORD=... dump_bench HOST:PORT USER KEY KNOWN_HOSTS LOGIN DATABASE LOCAL_DIR
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/bench_client.h"
#include "driver/clock.h"
#include "driver/database_backup.h"
#include "driver/job_remote.h"
#include "driver/job_row.h"
#include "platform/output.h"
#include "ssh/connection.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: BENCH_DB_PASSWORD=... dump_bench HOST:PORT USER KEY KNOWN_HOSTS LOGIN "
                 "DATABASE LOCAL_DIR\n");
    return 2;
  }
  std::string address = argv[1], user = argv[2], key = argv[3], knownHosts = argv[4];
  std::string login = argv[5], database = argv[6], localDir = argv[7];
  const char* password = std::getenv("BENCH_DB_PASSWORD");
  if (password == nullptr) bench::Stop("BENCH_DB_PASSWORD is not set");
  // path_save_sql is a prefix of the local file names.
  if (!localDir.ends_with('/')) localDir += '/';

  simply_ssh::Connection connection = bench::Dial(address, user, key, knownHosts);

  auto start = std::chrono::steady_clock::now();
  const std::vector<driver::JobRow> rows = {{
      {"mysql_login", login},
      {"mysql_pasw", password},
      {"name_base", database},
      {"path_save_sql", localDir},
  }};
  driver::DatabaseBackupState state;
  driver::RunDatabaseBackup(*driver::ConnectionRemote(connection), rows, state, driver::LocalNow);
  bench::ReportSince(start);
  return 0;
}
