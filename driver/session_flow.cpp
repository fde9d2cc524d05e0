#include "driver/session_flow.h"

#include <list>
#include <optional>
#include <utility>

#include "driver/connect.h"
#include "driver/database_backup.h"
#include "driver/site_backup.h"
#include "platform/output.h"
#include "ssh/session.h"

namespace driver {
namespace {

// One host's connection and its first session. The session is declared last so that it is
// released before the connection it lives on.
struct KeptHost {
  explicit KeptHost(simply_ssh::Connection opened) : connection(std::move(opened)) {}
  simply_ssh::Connection connection;
  std::optional<simply_ssh::Session> session;
};

// Everything the flow opened, kept until the process ends; the system closes the sockets then.
// The list is never destroyed: at exit OpenSSL, which libssh needs to close a channel, may already
// be shut down.
std::list<KeptHost>& Kept() {
  static auto* kept = new std::list<KeptHost>;
  return *kept;
}

// The four values of the database job carry over from row to row, host to host and run to run.
DatabaseBackupState& DatabaseState() {
  static DatabaseBackupState state;
  return state;
}

// The two backup jobs, on the state they share over the whole run.
FlowHooks BackupJobs() {
  FlowHooks hooks;
  hooks.databaseBackup = [](simply_ssh::Connection& connection, const Settings& values) {
    return RunDatabaseBackup(connection, values.pathExcel, values.sheetSelect, DatabaseState());
  };
  hooks.siteBackup = [](simply_ssh::Connection& connection, const Settings& values) {
    return RunSiteBackup(connection, values.pathExcel, values.sheetSelect);
  };
  return hooks;
}

// The job at `position` of the action menu; none for "Check serveur apache".
const FlowJob* JobAt(const FlowHooks& hooks, std::size_t position) {
  if (position == kDatabaseBackupPosition) return &hooks.databaseBackup;
  if (position == kSiteBackupPosition) return &hooks.siteBackup;
  return nullptr;
}

// Prints "debut de connection", connects and opens the first session; failures end the process.
KeptHost& ConnectHost(const Settings& settings, const simply_ssh::hostConnection& record) {
  platform::PrintLine("debut de connection");
  KeptHost& host = Kept().emplace_back(
      ConnectOrExit(settings.pathSsh, record.HostName, record.Port, record.User));
  platform::Result<simply_ssh::Session> session = simply_ssh::OpenSession(host.connection);
  if (!session) platform::Fatal("Failed to create session: " + session.error().Text());
  host.session = std::move(*session);
  return host;
}

// Runs the folder command with its output into `folderOutput`. False when it failed, which is
// mostly a folder that exists already: "Dossier existe dejà" is printed and the session closed.
bool MakeFolder(KeptHost& host, std::string& folderOutput) {
  if (host.session->Run("mkdir backup", {}, &folderOutput)) return true;
  platform::PrintLine("Dossier existe dejà");
  host.session->Close();
  return false;
}

}  // namespace

FlowOutcome RunSessionFlow(const Settings& settings, const simply_ssh::hostConnection& record,
                           const std::string& choice, std::size_t index) {
  FlowHooks hooks = BackupJobs();
  hooks.pick = platform::picklist::Pick;
  return RunSessionFlowWith(settings, record, choice, index, hooks);
}

FlowOutcome RunSessionFlowWith(const Settings& settings, const simply_ssh::hostConnection& record,
                               const std::string&, std::size_t, const FlowHooks& hooks) {
  KeptHost& host = ConnectHost(settings, record);
  FlowOutcome outcome;
  std::string folderOutput;
  // Any failure of the folder command leads to the menu: mostly the folder exists already.
  if (!MakeFolder(host, folderOutput)) {
    const platform::picklist::Picked picked = hooks.pick(kActionMenuPrompt, kActionMenuEntries);
    if (picked.End() != platform::picklist::PickEnd::kChosen) {
      platform::PrintLine("You didn't select anything!");
      // A cancel and an empty list are answers; only a menu that could not be shown failed.
      return {.endProgram = true, .failed = picked.End() == platform::picklist::PickEnd::kFailed};
    }
    if (const FlowJob* job = JobAt(hooks, picked.Chosen().index)) {
      outcome.failed = (*job)(host.connection, settings) == JobOutcome::kSheetUnreadable;
    }
  }
  platform::PrintLine(folderOutput);
  return outcome;
}

void RunUnattendedFlow(const Settings& settings, const simply_ssh::hostConnection& record,
                       std::size_t position) {
  FlowHooks hooks = BackupJobs();
  const FlowJob* job = JobAt(hooks, position);
  if (job == nullptr) platform::Fatal("No job at position " + std::to_string(position));
  RunUnattendedFlowWith(settings, record, *job);
}

void RunUnattendedFlowWith(const Settings& settings, const simply_ssh::hostConnection& record,
                           const FlowJob& job) {
  KeptHost& host = ConnectHost(settings, record);
  std::string folderOutput;
  // The job runs whether the folder was made now or found; the first session is not needed by it.
  if (MakeFolder(host, folderOutput)) host.session->Close();
  if (job(host.connection, settings) == JobOutcome::kSheetUnreadable) {
    platform::Fatal("Failed to open the job sheet: " + settings.pathExcel);
  }
  platform::PrintLine(folderOutput);
}

std::size_t KeptConnectionCount() { return Kept().size(); }

simply_ssh::Connection& KeptConnection(std::size_t position) {
  auto host = Kept().begin();
  std::advance(host, static_cast<long>(position));
  return host->connection;
}

}  // namespace driver
