#include "driver/dump_command.h"

#include "platform/quote.h"

#include <initializer_list>
#include <utility>

namespace driver {
namespace {

// How a password shows wherever it would be printed.
constexpr std::string_view kMask = "********";

}  // namespace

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

std::string MysqldumpCall(std::string_view user, std::string_view database) {
  // "--" ends the options: a database name that starts with "-" is a name.
  return "mysqldump --defaults-extra-file=/dev/stdin -u " + ShellQuote(user) + " -- " +
         ShellQuote(database);
}

DumpCommand BuildDumpCommand(std::string_view user, std::string_view password,
                             std::string_view database, std::string_view dumpFile) {
  // The option file must be the first option: mysqldump looks for it there only.
  DumpCommand dump;
  dump.command = MysqldumpCall(user, database) + " > " + ShellQuote(dumpFile);
  dump.input = "[client]\npassword=" + OptionFileQuote(password) + "\n";
  return dump;
}

namespace {

// The streamed dump, for /bin/sh. @PLAIN@ is the plain dump command, @DUMP@ mysqldump with its
// arguments, @FILE@ the quoted dump file, @HEADER@ the header's start, @TAKEN@ its word for a
// name already taken, @DIGEST@ the tag of the digest line, @CHOOSE@ the tests that set packer to
// the compressor found and format to its format's name, @PACK@ the compressors' commands by tool.
//
// The file is created first, exclusively (set -C): a file of that name that exists already is
// left alone and the header says the name is taken. (The first try goes through true, a regular
// built-in, since a redirection that fails on ":" ends the shell.) Then the header names the format
// of the stream (zstd, gzip, or none when no compressor follows) and the digest that ends it
// (sha256, cksum or none). The statuses of mysqldump ("dump N") and of a failed tee ("tee N") come
// back through descriptor 3 into statuses; the compressed bytes leave through descriptor 4, the
// session's standard output. Whatever the compressor leaves unread (it failed, or the client went
// away) cat drains, so that tee and mysqldump never see their pipe close early. Once the dump is
// whole, the digest of the file as it lies on the disk follows, compressed apart, as the stream's
// last line.
constexpr std::string_view kStreamScript = R"(set -C
if ! true 2>/dev/null > @FILE@; then
  if [ -e @FILE@ ] || [ -h @FILE@ ]; then printf '@HEADER@@TAKEN@\n'; exit 75; fi
  : > @FILE@ || exit $?
fi
set +C
@CHOOSE@else packer= format=none
fi
if command -v sha256sum >/dev/null 2>&1; then digest=sha256
elif command -v cksum >/dev/null 2>&1; then digest=cksum
else digest=none
fi
printf '@HEADER@%s %s\n' "$format" "$digest" || exit 1
if [ -z "$packer" ]; then @PLAIN@; exit $?; fi
pack() {
  case $packer in
@PACK@  esac
  cat >/dev/null
}
exec 4>&1
statuses=$( { { @DUMP@; echo "dump $?" >&3; } | { tee -- @FILE@ || echo "tee $?" >&3; } |
  pack >&4; } 3>&1 )
exec 4>&-
dumped=1 teed=0
set -- $statuses
while [ $# -ge 2 ]; do
  case $1 in dump) dumped=$2 ;; tee) teed=$2 ;; esac
  shift 2
done
[ "$dumped" -ne 0 ] && exit "$dumped"
[ "$teed" -ne 0 ] && exit "$teed"
case $digest in
  sha256) sum=$(sha256sum < @FILE@) && set -- $sum && sum=$1 ;;
  cksum) sum=$(cksum < @FILE@) && set -- $sum && sum="$1 $2" ;;
  *) sum= ;;
esac
[ -n "$sum" ] && printf '\n@DIGEST@ %s %s\n' "$digest" "$sum" | pack
exit 0
)";

// `text` with each "@NAME@" of `values` replaced, in one pass: nothing inserted is read again.
std::string Fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string filled;
  while (!text.empty()) {
    bool replaced = false;
    for (const auto& [name, value] : values) {
      if (text.starts_with(name)) {
        filled += value;
        text.remove_prefix(name.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      filled += text.front();
      text.remove_prefix(1);
    }
  }
  return filled;
}

// "if command -v TOOL ...; then packer=TOOL format=FORMAT" and an "elif" line for every later
// compressor.
std::string ChooseCompressor() {
  std::string lines;
  for (const ServerCompressor& compressor : kServerCompressors) {
    const std::string tool(compressor.tool);
    lines += (lines.empty() ? "if" : "elif");
    lines += " command -v " + tool + " >/dev/null 2>&1; then packer=" + tool +
             " format=" + std::string(platform::inflate::RowOf(compressor.format).name) + "\n";
  }
  return lines;
}

// "    TOOL) COMMAND ;;" for every compressor.
std::string PackCases() {
  std::string lines;
  for (const ServerCompressor& compressor : kServerCompressors) {
    lines +=
        "    " + std::string(compressor.tool) + ") " + std::string(compressor.command) + " ;;\n";
  }
  return lines;
}

}  // namespace

DumpCommand BuildStreamedDumpCommand(std::string_view user, std::string_view password,
                                     std::string_view database, std::string_view dumpFile) {
  DumpCommand plain = BuildDumpCommand(user, password, database, dumpFile);
  std::string script = Fill(kStreamScript, {{"@PLAIN@", plain.command},
                                            {"@DUMP@", MysqldumpCall(user, database)},
                                            {"@FILE@", ShellQuote(dumpFile)},
                                            {"@HEADER@", std::string(kStreamHeader)},
                                            {"@TAKEN@", std::string(kNameTaken)},
                                            {"@DIGEST@", std::string(kDigestTag)},
                                            {"@CHOOSE@", ChooseCompressor()},
                                            {"@PACK@", PackCases()}});
  return {"/bin/sh -c " + ShellQuote(script), plain.input};
}

std::vector<std::string> DumpErrorLines(std::string_view errorOutput, std::string_view password) {
  // One pass, the longer form first, so that no mask is read again.
  const std::string quoted = OptionFileQuote(password);
  const std::string_view written = std::string_view(quoted).substr(1, quoted.size() - 2);
  std::string text;
  for (std::string_view rest = errorOutput; !rest.empty();) {
    if (!password.empty() && (rest.starts_with(written) || rest.starts_with(password))) {
      text += kMask;
      rest.remove_prefix(rest.starts_with(written) ? written.size() : password.size());
    } else {
      text += rest.front();
      rest.remove_prefix(1);
    }
  }
  std::vector<std::string> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(platform::EscapeForDisplay(line));
  }
  if (lines.size() > kDumpErrorLines) lines.erase(lines.begin(), lines.end() - kDumpErrorLines);
  return lines;
}

std::string RemoveDumpCommand(std::string_view dumpFile) {
  return "rm -f -- " + ShellQuote(dumpFile);
}

}  // namespace driver
