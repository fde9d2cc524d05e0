// sitepull: reads its arguments, loads .env from the current directory, reads the four settings
// from the environment and runs either host selection with the terminal pick list and the remote
// session flow, or, with --host and --job, the unattended run of one job. Bad arguments end the
// program with status 2 and the usage on standard error; a .env that is missing or does not parse
// ends it with status 1, and so does a run that an error kept from its work (no terminal for the
// menus, a job sheet that does not open, an unknown host or job in the unattended run).
#include <cstdlib>
#include <string>

#include "driver/arguments.h"
#include "driver/host_selection.h"
#include "driver/session_flow.h"
#include "driver/settings.h"
#include "driver/unattended.h"
#include "platform/dotenv/dotenv.h"
#include "platform/output.h"
#include "platform/picklist/picklist.h"

namespace {

constexpr int kExitBadArguments = 2;

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::Result<driver::Arguments> arguments = driver::ParseArguments(argc, argv);
  if (!arguments) {
    std::string usage = driver::UsageText();
    usage.pop_back();  // PrintErrorLine ends it
    platform::PrintErrorLine("sitepull: " + arguments.error().Text() + "\n" + usage);
    return kExitBadArguments;
  }
  using Mode = driver::Arguments::Mode;
  if (arguments->mode == Mode::kHelp) {
    platform::Print(driver::UsageText());
    return EXIT_SUCCESS;
  }
  if (arguments->mode == Mode::kVersion) {
    platform::PrintLine("sitepull " SITEPULL_VERSION);
    return EXIT_SUCCESS;
  }
  std::size_t jobPosition = 0;
  if (arguments->mode == Mode::kUnattended) {
    jobPosition = driver::UnattendedJobPosition(arguments->job);
  }

  if (!platform::dotenv::Load()) platform::Fatal("Error loading .env file");
  driver::Settings settings;
  settings.pathSsh = EnvironmentValue("PATH_SSH");
  settings.pathConfigSsh = EnvironmentValue("PATH_SSH_CONF");
  settings.pathExcel = EnvironmentValue("PATH_FOLDER_EXEL");
  settings.sheetSelect = EnvironmentValue("SHEET_SELECT");

  if (arguments->mode == Mode::kUnattended) {
    // Nobody watches a file or a pipe: the lines that rewrite themselves stay off it.
    if (!platform::StdoutIsTerminal()) platform::ShowProgressLines(false);
    driver::RunUnattended(
        settings, arguments->host,
        [jobPosition](const driver::Settings& values, const simply_ssh::hostConnection& record) {
          driver::RunUnattendedFlow(values, record, jobPosition);
        });
    return EXIT_SUCCESS;
  }
  bool ok = driver::RunHostSelection(settings, platform::picklist::Pick, driver::RunSessionFlow);
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
