// The command line. Without arguments the program offers its menus on the terminal; --host ALIAS
// --job NAME runs one job for one host with nobody at the terminal; --help and --version say what
// the program is. ParseArguments reads the words with getopt_long and returns a one-line error
// for an unknown option, a missing value, a stray word, or --host or --job without the other; it
// prints nothing. The job's name is checked where it is run (UnattendedJobPosition).
#pragma once

#include <string>

#include "platform/error.h"

namespace driver {

struct Arguments {
  enum class Mode {
    kMenus,       // no arguments: the host menu and the action menu
    kHelp,        // --help, -h
    kVersion,     // --version, -V
    kUnattended,  // --host ALIAS --job NAME
  };
  Mode mode = Mode::kMenus;
  std::string host;  // --host, -H
  std::string job;   // --job, -j
  bool operator==(const Arguments&) const = default;
};

// argv[0] is the program's name and is not read. --help wins over everything else that parses,
// then --version. getopt_long keeps its place between calls; each call starts afresh.
platform::Result<Arguments> ParseArguments(int argc, char* argv[]);

// The usage that --help prints, and that follows an argument's error on standard error.
std::string UsageText();

}  // namespace driver
