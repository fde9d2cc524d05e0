// The streamed dump command run by a real /bin/sh, as a server's login shell runs it, with a
// stand-in mysqldump that records its arguments and input and writes a known dump. The server's
// tools are links to the machine's own tee, cat, gzip, zstd, sha256sum and cksum (pigz, where a
// test gives it, is a stand-in that logs its use and runs gzip), so that the header, the
// compressed stream (decoded here by the gzip and zstd tools themselves) with its digest line,
// the file the server keeps and the exit status are what a server would give. Then the client's
// reader of that stream (StreamedDump) on the header lines a server may send.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "driver/dump_command.h"
#include "driver/streamed_dump.h"
#include "tests/support/digest_line.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "s'e cr;et#\\n\"pw";

using platform::inflate::RowOf;
using test_support::ReadFile;
using test_support::WriteFile;

// Runs `script` with /bin/sh in `directory`; its exit status, or -1.
int Shell(const fs::path& directory, const std::string& script) {
  WriteFile(directory / "script", script);
  int status = 0;
  test_support::Shell("cd " + test_support::Quote(directory.string()) + " && /bin/sh ./script",
                      &status);
  return status;
}

// A server's login directory and tools in a temporary directory, removed with the object.
class Server {
 public:
  Server() : scratch_("streamed-dump"), dir_(scratch_.Path()) {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home/backup");
    // A dump of about 1.4 MB: more than any pipe holds, so every stage must keep moving.
    std::string dump;
    for (int i = 0; i < 40000; ++i) {
      dump += "INSERT INTO t VALUES (" + std::to_string(i * 7919 % 100003) + ",'row " +
              std::to_string(i) + "');\n";
    }
    dump_ = dump;
    WriteFile(dir_ / "dump.sql", dump_);
    // Records its arguments and standard input, writes the dump, exits with STUB_STATUS.
    WriteFile(dir_ / "bin/mysqldump",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > '" +
                  (dir_ / "args").string() +
                  "'\n"
                  "/bin/cat > '" +
                  (dir_ / "stdin").string() +
                  "'\n"
                  "/bin/cat '" +
                  (dir_ / "dump.sql").string() +
                  "'\n"
                  "exit ${STUB_STATUS:-0}\n");
    fs::permissions(dir_ / "bin/mysqldump", fs::perms::owner_all);
    for (const char* tool : {"tee", "cat"}) Link(tool);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Link(const std::string& tool) {
    for (const char* prefix : {"/usr/bin/", "/bin/"}) {
      if (fs::exists(prefix + tool)) {
        fs::create_symlink(prefix + tool, dir_ / "bin" / tool);
        return;
      }
    }
    ADD_FAILURE() << "no " << tool << " on this machine";
  }

  // Runs the streamed dump of backup/shop_1.sql as a login shell does, in home/, with only bin/
  // on the PATH; the session's standard output goes to the file "out".
  int RunDump(const std::string& environment = "", const std::string& user = "backup",
              const std::string& database = "shop",
              const std::string& dumpFile = "backup/shop_1.sql") {
    DumpCommand dump = BuildStreamedDumpCommand(user, kPassword, database, dumpFile);
    WriteFile(dir_ / "command", dump.command);
    WriteFile(dir_ / "input", dump.input);
    return Shell(dir_, "cd home && " + environment + " PATH='" + (dir_ / "bin").string() +
                           "' /bin/sh -c \"$(/bin/cat ../command)\" < ../input > ../out 2> ../err");
  }

  // A stand-in for `tool` that logs its arguments to the file "used" and runs `real` with them.
  void Logged(const std::string& tool, const std::string& real) {
    WriteFile(dir_ / "bin" / tool, "#!/bin/sh\necho " + tool + " \"$@\" >> '" +
                                       (dir_ / "used").string() + "'\nexec " + real + " \"$@\"\n");
    fs::permissions(dir_ / "bin" / tool, fs::perms::owner_all);
  }

  // The digest line that sha256sum or cksum gives for the dump, as the stream's last line.
  std::string DigestLine(const std::string& kind) { return test_support::DigestLine(dump_, kind); }

  // What followed the header line, decoded by `tool`; empty when it does not decode.
  std::string Decoded(const std::string& tool) {
    std::string out = ReadFile(dir_ / "out");
    WriteFile(dir_ / "stream", out.substr(out.find('\n') + 1));
    if (Shell(dir_, tool + " -dc < stream > decoded 2>/dev/null") != 0) return "";
    return ReadFile(dir_ / "decoded");
  }

  std::string Header() {
    std::string out = ReadFile(dir_ / "out");
    return out.substr(0, out.find('\n'));
  }

  const fs::path& Dir() const { return dir_; }
  const std::string& Dump() const { return dump_; }

 private:
  test_support::TempDir scratch_;
  fs::path dir_;
  std::string dump_;
};

TEST(StreamedDumpTest, ZstdOrElseGzipCarriesTheDump) {
  // The compressor each server picks, with all its cores (zstd -T0, pigz before gzip), and the
  // digest of the file that ends the stream (sha256sum, else cksum, else none).
  struct Case {
    std::vector<std::string> tools;
    std::string header;
    std::string used;     // the compressor's log: one line per run, the dump's then the digest's
    std::string decoder;  // the tool that decodes the stream here
  } cases[] = {
      {{"zstd", "pigz", "gzip", "sha256sum", "cksum"},
       "sitepull-dump zstd sha256",
       "zstd -q -3 -T0 -c\nzstd -q -3 -T0 -c\n",
       "zstd"},
      {{"pigz", "gzip", "cksum"}, "sitepull-dump gzip cksum", "pigz -1 -c\npigz -1 -c\n", "gzip"},
      {{"gzip", "sha256sum"}, "sitepull-dump gzip sha256", "gzip -1 -c\ngzip -1 -c\n", "gzip"},
      {{"zstd"}, "sitepull-dump zstd none", "zstd -q -3 -T0 -c\n", "zstd"},
  };
  for (const Case& c : cases) {
    Server server;
    for (const std::string& tool : c.tools) {
      // A compressor is a logging stand-in that runs the tool named after its format (pigz's is
      // gzip); the digest tools are the machine's own.
      const ServerCompressor* compressor = nullptr;
      for (const ServerCompressor& row : kServerCompressors) {
        if (row.tool == tool) compressor = &row;
      }
      if (compressor != nullptr) {
        server.Logged(tool, "/usr/bin/" + std::string(RowOf(compressor->format).name));
      } else {
        server.Link(tool);
      }
    }
    EXPECT_EQ(server.RunDump(), 0) << c.header;
    EXPECT_EQ(server.Header(), c.header);
    EXPECT_EQ(ReadFile(server.Dir() / "used"), c.used) << c.header;
    EXPECT_EQ(ReadFile(server.Dir() / "home/backup/shop_1.sql"), server.Dump()) << c.header;
    const std::string kind = c.header.substr(c.header.rfind(' ') + 1);
    EXPECT_EQ(server.Decoded("/usr/bin/" + c.decoder),
              server.Dump() + (kind == "none" ? "" : server.DigestLine(kind)))
        << c.header;
    // The password only ever travels on standard input; the name comes after "--".
    EXPECT_EQ(ReadFile(server.Dir() / "args"),
              "--defaults-extra-file=/dev/stdin\n-u\nbackup\n--\nshop\n")
        << c.header;
    EXPECT_EQ(ReadFile(server.Dir() / "stdin"), "[client]\npassword=\"s'e cr;et#\\\\n\\\"pw\"\n");
  }
}

TEST(StreamedDumpTest, WithoutACompressorTheDumpRunsPlain) {
  Server server;
  server.Link("sha256sum");
  EXPECT_EQ(server.RunDump(), 0);
  EXPECT_EQ(ReadFile(server.Dir() / "out"), "sitepull-dump none sha256\n");
  EXPECT_EQ(ReadFile(server.Dir() / "home/backup/shop_1.sql"), server.Dump());
  EXPECT_EQ(ReadFile(server.Dir() / "args"),
            "--defaults-extra-file=/dev/stdin\n-u\nbackup\n--\nshop\n");
}

// Quotes, blanks, command substitutions and an option-like name reach mysqldump and the file
// name as they are, through both shells.
TEST(StreamedDumpTest, ValuesArriveIntact) {
  for (bool compressed : {true, false}) {
    Server server;
    if (compressed) server.Link("gzip");
    const std::string file = "backup/it's a;b $(id) `id`_1.sql";
    EXPECT_EQ(server.RunDump("", "o'brien \\", "-x $(id) \"q\"", file), 0) << compressed;
    EXPECT_EQ(ReadFile(server.Dir() / "args"),
              "--defaults-extra-file=/dev/stdin\n-u\no'brien \\\n--\n-x $(id) \"q\"\n")
        << compressed;
    EXPECT_EQ(ReadFile(server.Dir() / "home" / file), server.Dump()) << compressed;
  }
}

// mysqldump's own status decides, whatever the compressor did.
TEST(StreamedDumpTest, TheExitStatusIsTheDumps) {
  Server server;
  server.Link("zstd");
  EXPECT_EQ(server.RunDump("STUB_STATUS=2"), 2);
  EXPECT_EQ(ReadFile(server.Dir() / "home/backup/shop_1.sql"), server.Dump());

  // A compressor that gives up early, failing or not, cuts the stream short, never the file or
  // the dump.
  for (const char* status : {"1", "0"}) {
    fs::remove(server.Dir() / "bin/zstd");
    WriteFile(server.Dir() / "bin/zstd",
              std::string("#!/bin/sh\n/usr/bin/head -c 1000 >/dev/null\nexit ") + status + "\n");
    fs::permissions(server.Dir() / "bin/zstd", fs::perms::owner_all);
    fs::remove(server.Dir() / "home/backup/shop_1.sql");
    EXPECT_EQ(server.RunDump(), 0) << status;
    EXPECT_EQ(ReadFile(server.Dir() / "home/backup/shop_1.sql"), server.Dump()) << status;
    EXPECT_EQ(server.Header(), "sitepull-dump zstd none");
    EXPECT_EQ(server.Decoded("/usr/bin/zstd"), "");
  }
}

// Whatever stands under the dump file's name already (another row's dump, a link, a directory)
// is left as it is: nothing runs, the one line says the name is taken, the status is 75.
TEST(StreamedDumpTest, ATakenNameIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a dump", [](const fs::path& at) { WriteFile(at, "the first row's dump"); }},
      {"a link to a file",
       [](const fs::path& at) {
         WriteFile(at.string() + ".target", "the first row's dump");
         fs::create_symlink(at.filename().string() + ".target", at);
       }},
      {"a dangling link", [](const fs::path& at) { fs::create_symlink("nowhere", at); }},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    Server server;
    server.Link("gzip");
    const fs::path at = server.Dir() / "home/backup/shop_1.sql";
    c.make(at);
    EXPECT_EQ(server.RunDump(), 75) << c.name;
    EXPECT_EQ(ReadFile(server.Dir() / "out"), "sitepull-dump taken\n") << c.name;
    EXPECT_FALSE(fs::exists(server.Dir() / "args")) << c.name << ": mysqldump ran";
    if (fs::is_regular_file(at)) {
      EXPECT_EQ(ReadFile(at), "the first row's dump") << c.name;
    }
  }
}

// A file that cannot be made fails the dump as the plain command's redirection does, before
// mysqldump starts and before any header (the file is not this row's); one that cannot be
// written whole fails it through tee.
TEST(StreamedDumpTest, AFileThatCannotBeWrittenFailsTheDump) {
  Server server;
  server.Link("gzip");
  fs::remove(server.Dir() / "home/backup");
  EXPECT_EQ(server.RunDump(), 2);
  EXPECT_FALSE(fs::exists(server.Dir() / "args"));
  EXPECT_EQ(ReadFile(server.Dir() / "out"), "");

  fs::create_directory(server.Dir() / "home/backup");
  fs::remove(server.Dir() / "bin/tee");
  WriteFile(server.Dir() / "bin/tee", "#!/bin/sh\n/bin/cat >/dev/null\nexit 1\n");
  fs::permissions(server.Dir() / "bin/tee", fs::perms::owner_all);
  EXPECT_EQ(server.RunDump(), 1);
  EXPECT_TRUE(fs::exists(server.Dir() / "args"));
}

// The client's reader of the stream: what the header line says, whether it came whole or in
// pieces of one byte.
TEST(StreamedDumpReaderTest, TheHeaderTellsWhatFollows) {
  const struct {
    const char* what;
    std::string stream;
    bool created;
    bool taken;
    bool decoded;  // a decoder and a digest were made for what follows
  } cases[] = {
      {"zstd with sha256", "sitepull-dump zstd sha256\n", true, false, true},
      {"gzip with cksum", "sitepull-dump gzip cksum\n", true, false, true},
      {"no compressor", "sitepull-dump none sha256\n", true, false, false},
      {"no digest tool", "sitepull-dump gzip none\n", true, false, false},
      {"an unknown format", "sitepull-dump xz sha256\n", true, false, false},
      {"no digest word", "sitepull-dump zstd\n", true, false, false},
      {"the name is taken", "sitepull-dump taken\n", false, true, false},
      {"a greeting first", "Welcome to web1\nsitepull-dump zstd sha256\n", false, false, false},
      {"a header cut short", "sitepull-dump zstd sha256", false, false, false},
      {"nothing", "", false, false, false},
  };
  test_support::TempDir scratch("streamed-reader");
  for (const auto& c : cases) {
    for (std::size_t piece : {c.stream.size(), std::size_t{1}}) {
      const std::string where = std::string(c.what) + ", pieces of " + std::to_string(piece);
      StreamedDump streamed((fs::path(scratch.Path()) / "dumps/shop_1.sql").string());
      for (std::size_t at = 0; at < c.stream.size(); at += piece) {
        streamed.Take(
            std::span<const char>(c.stream).subspan(at, std::min(piece, c.stream.size() - at)));
      }
      EXPECT_EQ(streamed.Created(), c.created) << where;
      EXPECT_EQ(streamed.Taken(), c.taken) << where;
      EXPECT_EQ(streamed.Inflated().has_value(), c.decoded) << where;
      if (streamed.Inflated()) streamed.Inflated()->RemoveCreatedDirectories();
    }
  }
}

}  // namespace
}  // namespace driver
