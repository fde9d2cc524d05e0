#include "driver/session_flow.h"

#include <list>
#include <optional>
#include <utility>

#include "driver/database_backup.h"
#include "driver/site_backup.h"
#include "platform/output.h"
#include "simply-ssh/session.h"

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

}  // namespace

FlowOutcome RunSessionFlow(const Settings& settings, const simply_ssh::hostConnection& record,
                           const std::string& choice, std::size_t index) {
  FlowHooks hooks;
  hooks.pick = platform::picklist::Pick;
  hooks.databaseBackup = [](simply_ssh::Connection& connection, const Settings& values) {
    return RunDatabaseBackup(connection, values.pathExcel, values.sheetSelect, DatabaseState());
  };
  hooks.siteBackup = [](simply_ssh::Connection& connection, const Settings& values) {
    return RunSiteBackup(connection, values.pathExcel, values.sheetSelect);
  };
  return RunSessionFlowWith(settings, record, choice, index, hooks);
}

bool PickAnswered(const platform::Error& error) {
  return error.Text() == "no choice selected" || error.Text() == "no choices to choose from";
}

FlowOutcome RunSessionFlowWith(const Settings& settings, const simply_ssh::hostConnection& record,
                               const std::string&, std::size_t, const FlowHooks& hooks) {
  platform::PrintLine("debut de connection");
  KeptHost& host = Kept().emplace_back(
      simply_ssh::Connect(settings.pathSsh, record.HostName, record.Port, record.User));

  platform::Result<simply_ssh::Session> session = simply_ssh::Session::Open(host.connection);
  if (!session) platform::Fatal("Failed to create session: " + session.error().Text());
  host.session = std::move(*session);

  FlowOutcome outcome;
  std::string b;
  // Any failure of the folder command leads to the menu: mostly the folder exists already.
  if (!host.session->Run("mkdir backup", &b)) {
    platform::PrintLine("Dossier existe dejà");
    host.session->Close();
    platform::Result<platform::picklist::Choice> picked =
        hooks.pick(kActionMenuPrompt, kActionMenuEntries);
    if (!picked) {
      platform::PrintLine("You didn't select anything!");
      return {.endProgram = true, .failed = !PickAnswered(picked.error())};
    }
    const FlowJob* job = nullptr;
    if (picked->index == 0) job = &hooks.databaseBackup;
    if (picked->index == 1) job = &hooks.siteBackup;
    // The third entry, "Check serveur apache", does nothing.
    if (job != nullptr) {
      outcome.failed = (*job)(host.connection, settings) == JobOutcome::kSheetUnreadable;
    }
  }
  platform::PrintLine(b);
  return outcome;
}

std::size_t KeptConnectionCount() { return Kept().size(); }

simply_ssh::Connection& KeptConnection(std::size_t position) {
  auto it = Kept().begin();
  std::advance(it, static_cast<long>(position));
  return it->connection;
}

}  // namespace driver
