// sitepull: loads .env from the current directory, reads the four settings from the environment
// and runs host selection with the terminal pick list and the remote session flow. Command-line
// arguments are ignored; a .env that is missing or does not parse ends the program (status 1), and
// so does a run that an error kept from its work (no terminal, a job sheet that does not open).
#include <cstdlib>
#include <string>

#include "driver/host_selection.h"
#include "driver/session_flow.h"
#include "driver/settings.h"
#include "platform/dotenv/dotenv.h"
#include "platform/output.h"
#include "platform/picklist/picklist.h"

namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  if (!platform::dotenv::Load()) platform::Fatal("Error loading .env file");
  driver::Settings settings;
  settings.pathSsh = EnvironmentValue("PATH_SSH");
  settings.pathConfigSsh = EnvironmentValue("PATH_SSH_CONF");
  settings.pathExcel = EnvironmentValue("PATH_FOLDER_EXEL");
  settings.sheetSelect = EnvironmentValue("SHEET_SELECT");
  bool ok = driver::RunHostSelection(settings, platform::picklist::Pick, driver::RunSessionFlow);
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
