#include "driver/dump_command.h"

namespace driver {

std::string ShellQuote(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string OptionFileQuote(std::string_view value) {
  std::string quoted = "\"";
  for (char c : value) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

DumpCommand BuildDumpCommand(std::string_view user, std::string_view password,
                             std::string_view database, std::string_view dumpFile) {
  // The option file must be the first option: mysqldump looks for it there only.
  DumpCommand dump;
  dump.command = "mysqldump --defaults-extra-file=/dev/stdin -u " + ShellQuote(user) + " " +
                 ShellQuote(database) + " > " + ShellQuote(dumpFile);
  dump.input = "[client]\npassword=" + OptionFileQuote(password) + "\n";
  return dump;
}

std::string RemoveDumpCommand(std::string_view dumpFile) {
  return "rm -f -- " + ShellQuote(dumpFile);
}

}  // namespace driver
