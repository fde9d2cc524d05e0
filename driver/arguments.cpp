#include "driver/arguments.h"

#include <getopt.h>

#include <string_view>

namespace driver {
namespace {

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"host", required_argument, nullptr, 'H'},
    {"job", required_argument, nullptr, 'j'},
    {nullptr, 0, nullptr, 0},
};
// The leading ':' makes a missing value its own case; getopt_long prints nothing (opterr = 0).
constexpr char kShortOptions[] = ":hVH:j:";

// The option word as the user wrote it, without a value glued on with "=".
std::string LongWord(std::string_view word) { return std::string(word.substr(0, word.find('='))); }

// How many long options start with `word` ("--ho" abbreviates --host).
int LongOptionsStartingWith(std::string_view word) {
  std::string_view name = std::string_view(word).substr(2);
  int count = 0;
  for (const option& known : kLongOptions) {
    if (known.name != nullptr && std::string_view(known.name).starts_with(name)) ++count;
  }
  return count;
}

// The message for what getopt_long refused with `code` (':' for a missing value, '?' otherwise),
// after it set optopt and optind.
std::string RefusedText(int code, int argc, char* argv[]) {
  if (code == ':') {
    // A value is missing only when nothing follows its option.
    std::string_view word = argv[argc - 1];
    if (word.starts_with("--")) return "option '" + LongWord(word) + "' requires an argument";
    return std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
  }
  // optopt is 0 for an unknown long option; a known one that takes no value and was given one
  // keeps its code. getopt_long has moved past a long option's word.
  if (optopt == 0 || optopt == 'h' || optopt == 'V') {
    std::string word = LongWord(argv[optind - 1]);
    if (optopt != 0) return "option '" + word + "' doesn't allow an argument";
    if (LongOptionsStartingWith(word) > 1) return "option '" + word + "' is ambiguous";
    return "unrecognized option '" + word + "'";
  }
  return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
}

}  // namespace

platform::Result<Arguments> ParseArguments(int argc, char* argv[]) {
  Arguments arguments;
  bool help = false;
  bool version = false;
  bool hostGiven = false;
  bool jobGiven = false;
  optind = 0;  // glibc: 0 starts a new scan, its own state included
  opterr = 0;
  for (;;) {
    int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    switch (code) {
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case 'H':
        arguments.host = optarg;
        hostGiven = true;
        break;
      case 'j':
        arguments.job = optarg;
        jobGiven = true;
        break;
      default:
        return platform::Fail(RefusedText(code, argc, argv));
    }
  }
  if (optind < argc) {
    return platform::Fail("unexpected argument '" + std::string(argv[optind]) + "'");
  }
  if (help) {
    arguments.mode = Arguments::Mode::kHelp;
  } else if (version) {
    arguments.mode = Arguments::Mode::kVersion;
  } else if (hostGiven || jobGiven) {
    if (!jobGiven) return platform::Fail("--host needs --job sql|site");
    if (!hostGiven) return platform::Fail("--job needs --host ALIAS");
    arguments.mode = Arguments::Mode::kUnattended;
  }
  return arguments;
}

std::string UsageText() {
  return "Usage: sitepull\n"
         "       sitepull --host ALIAS --job sql|site\n"
         "       sitepull --help | --version\n"
         "\n"
         "Copies MySQL databases and web-site directories from the servers of an SSH host\n"
         "file to this machine, with the settings of .env in the current directory\n"
         "(PATH_SSH, PATH_SSH_CONF, PATH_FOLDER_EXEL, SHEET_SELECT).\n"
         "\n"
         "Without options, the servers and the jobs are offered in menus on the terminal.\n"
         "\n"
         "  -H, --host ALIAS  run unattended (no menu, no terminal needed) for the servers\n"
         "                    whose Host line is ALIAS\n"
         "  -j, --job JOB     the job of that run: sql dumps and downloads every database\n"
         "                    of the job sheet, site downloads every site directory of it\n"
         "  -h, --help        show this help and exit\n"
         "  -V, --version     show the version and exit\n"
         "\n"
         "Exit status: 0 done, 1 failed (one dated line on standard error), 2 bad arguments.\n"
         "See sitepull(1).\n";
}

}  // namespace driver
