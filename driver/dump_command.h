// The remote commands that dump one database into a file on the server and remove that file again
// when the dump fails. The password never goes on the command line, where every user of the
// server could read it in the process list: mysqldump reads it as an option file from the
// session's standard input. Pure text building.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

struct DumpCommand {
  std::string command;  // run by the remote shell
  std::string input;    // sent to the command's standard input, then end of input
};

// `value` as one word for the POSIX shell: in single quotes, each ' written as '\''.
std::string ShellQuote(std::string_view value);

// `value` as a double-quoted option-file value: \ as \\, " as \", a line feed as \n.
std::string OptionFileQuote(std::string_view value);

// mysqldump --defaults-extra-file=/dev/stdin -u 'USER' 'DATABASE' > 'DUMPFILE', with the input
// "[client]\npassword=\"PASSWORD\"\n".
DumpCommand BuildDumpCommand(std::string_view user, std::string_view password,
                             std::string_view database, std::string_view dumpFile);

// The same dump, with a compressed copy of the dump file's bytes sent on the command's standard
// output as mysqldump writes them, for a link slower than the server's disk. A POSIX shell
// script, run by /bin/sh whatever the login shell: mysqldump's output goes through tee into
// DUMPFILE and through `zstd -3` (or `gzip -1` where the server has no zstd) to standard output,
// after one header line, kStreamHeader and the compressor's name. The command's exit status is
// mysqldump's, or tee's when mysqldump succeeded and the file could not be written whole; a
// compressor that fails, or a client that goes away, only cuts the stream short: the dump still
// reaches the file whole.
// A server with neither compressor runs the plain dump and sends nothing.
DumpCommand BuildStreamedDumpCommand(std::string_view user, std::string_view password,
                                     std::string_view database, std::string_view dumpFile);

// The start of the header line of a streamed dump.
inline constexpr std::string_view kStreamHeader = "sitepull-dump ";

// The lines that show why a dump failed, from what it wrote on its standard error: the last
// kDumpErrorLines lines that hold anything, the password (as given, and as the option file writes
// it) shown as "********" wherever it stands, each line escaped for the terminal
// (platform::EscapeForDisplay).
inline constexpr std::size_t kDumpErrorLines = 20;
std::vector<std::string> DumpErrorLines(std::string_view errorOutput, std::string_view password);

// rm -f -- 'DUMPFILE': what a failed dump left under its name goes, no input.
std::string RemoveDumpCommand(std::string_view dumpFile);

}  // namespace driver
