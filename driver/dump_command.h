// The remote commands that dump one database into a file on the server and remove that file again
// when the dump fails. The password never goes on the command line, where every user of the
// server could read it in the process list: mysqldump reads it as an option file from the
// session's standard input. Pure text building.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inflate/inflate.h"

namespace driver {

struct DumpCommand {
  std::string command;  // run by the remote shell
  std::string input;    // sent to the command's standard input, then end of input
};

// `value` as one word for the POSIX shell: in single quotes, each ' written as '\''.
std::string ShellQuote(std::string_view value);

// `value` as a double-quoted option-file value: \ as \\, " as \", a line feed as \n.
std::string OptionFileQuote(std::string_view value);

// mysqldump --defaults-extra-file=/dev/stdin -u 'USER' -- 'DATABASE': the name after "--", so
// that one starting with "-" cannot read as an option.
std::string MysqldumpCall(std::string_view user, std::string_view database);

// mysqldump --defaults-extra-file=/dev/stdin -u 'USER' -- 'DATABASE' > 'DUMPFILE', with the input
// "[client]\npassword=\"PASSWORD\"\n".
DumpCommand BuildDumpCommand(std::string_view user, std::string_view password,
                             std::string_view database, std::string_view dumpFile);

// The compressors the streamed dump looks for on the server, in this order: the tool, looked for
// on the PATH, the command by which it compresses its standard input (zstd and pigz with every
// core), and the format it writes, named in the stream's header by its row of
// platform::inflate::Formats().
struct ServerCompressor {
  std::string_view tool;
  std::string_view command;
  platform::inflate::Format format;
};
inline constexpr ServerCompressor kServerCompressors[] = {
    {"zstd", "zstd -q -3 -T0 -c", platform::inflate::Format::kZstd},
    {"pigz", "pigz -1 -c", platform::inflate::Format::kGzip},
    {"gzip", "gzip -1 -c", platform::inflate::Format::kGzip},
};

// The same dump, with a compressed copy of the dump file's bytes sent on the command's standard
// output as mysqldump writes them, for a link slower than the server's disk. A POSIX shell
// script, run by /bin/sh whatever the login shell. DUMPFILE is created exclusively first: when
// a file of that name exists, nothing is touched, the one line "sitepull-dump taken" is sent and
// the status is 75. Otherwise the first line is kStreamHeader, the format and the digest kind
// ("sitepull-dump zstd sha256"; "none" for either when the server lacks the tools), and
// mysqldump's output goes through tee into DUMPFILE and through the first of kServerCompressors
// that the server has to standard output; once the dump is whole, the line "\nsitepull-digest KIND
// DIGEST\n", with the digest that sha256sum or cksum prints for DUMPFILE, follows compressed
// apart. The command's exit status is mysqldump's, or tee's when mysqldump succeeded and the file
// could not be written whole; a compressor that fails, or a client that goes away, only cuts the
// stream short: the dump still reaches the file whole.
// A server with no compressor runs the plain dump after the header and sends nothing more.
DumpCommand BuildStreamedDumpCommand(std::string_view user, std::string_view password,
                                     std::string_view database, std::string_view dumpFile);

// The start of the header line of a streamed dump; a header line that starts so says the dump
// file was created by this command.
inline constexpr std::string_view kStreamHeader = "sitepull-dump ";
// The rest of the header line when the dump file's name is taken.
inline constexpr std::string_view kNameTaken = "taken";
// The tag of the stream's last line, which holds the digest of the dump file.
inline constexpr std::string_view kDigestTag = "sitepull-digest";

// The lines that show why a dump failed, from what it wrote on its standard error: the last
// kDumpErrorLines lines that hold anything, the password (as given, and as the option file writes
// it) shown as "********" wherever it stands, each line escaped for the terminal
// (platform::EscapeForDisplay).
inline constexpr std::size_t kDumpErrorLines = 20;
std::vector<std::string> DumpErrorLines(std::string_view errorOutput, std::string_view password);

// rm -f -- 'DUMPFILE': what a failed dump left under its name goes, no input.
std::string RemoveDumpCommand(std::string_view dumpFile);

}  // namespace driver
