/*
 * Maps a job name to its menu position, and runs a given flow on the host records that match an
 * alias. Both searches compare exactly, including case, and end the process when nothing matches.
 */
#include "driver/unattended.h"

#include <string>
#include <vector>

#include "driver/host_selection.h"
#include "driver/session_flow.h"
#include "platform/output.h"
#include "platform/quote.h"

namespace driver {
namespace {

struct NamedJob {
  std::string_view name;
  std::size_t position;
};

constexpr NamedJob kJobs[] = {
    {"sql", kDatabaseBackupPosition},
    {"site", kSiteBackupPosition},
};

}  // namespace

std::size_t UnattendedJobPosition(std::string_view name) {
  for (const NamedJob& job : kJobs) {
    if (job.name == name) return job.position;
  }
  platform::Fatal("Unknown job " + platform::Quote(name) + ": the jobs are sql and site");
}

void RunUnattended(const Settings& settings, std::string_view alias,
                   const UnattendedFlowFunction& flow) {
  std::vector<simply_ssh::hostConnection> records = ReadHostRecords(settings.pathConfigSsh);
  bool served = false;
  for (const simply_ssh::hostConnection& record : records) {
    // The loop goes on after a match, so two records with the same Host are both served, one after
    // the other.
    if (record.Host != alias) continue;
    flow(settings, record);
    served = true;
  }
  // Without this check a mistyped alias would do no work and still look like a successful run.
  if (!served) {
    platform::Fatal("No host " + platform::Quote(alias) + " in the host file " +
                    platform::Quote(settings.pathConfigSsh));
  }
}

}  // namespace driver
