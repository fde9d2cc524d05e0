// The streamed dump command run by a real /bin/sh, as a server's login shell runs it, with a
// stand-in mysqldump that records its arguments and input and writes a known dump. The server's
// tools are links to the machine's own tee, cat, gzip and zstd, so that the header, the compressed
// stream (decoded here by the gzip and zstd tools themselves), the file the server keeps and the
// exit status are what a server would give.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/dump_command.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "s'e cr;et#\\n\"pw";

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
  struct Case {
    std::vector<std::string> tools;
    std::string header;
  } cases[] = {
      {{"zstd", "gzip"}, "sitepull-dump zstd"},
      {{"gzip"}, "sitepull-dump gzip"},
  };
  for (const Case& c : cases) {
    Server server;
    for (const std::string& tool : c.tools) server.Link(tool);
    EXPECT_EQ(server.RunDump(), 0) << c.header;
    EXPECT_EQ(server.Header(), c.header);
    EXPECT_EQ(ReadFile(server.Dir() / "home/backup/shop_1.sql"), server.Dump()) << c.header;
    EXPECT_EQ(server.Decoded(c.tools.front()), server.Dump()) << c.header;
    // The password only ever travels on standard input.
    EXPECT_EQ(ReadFile(server.Dir() / "args"),
              "--defaults-extra-file=/dev/stdin\n-u\nbackup\nshop\n")
        << c.header;
    EXPECT_EQ(ReadFile(server.Dir() / "stdin"), "[client]\npassword=\"s'e cr;et#\\\\n\\\"pw\"\n");
  }
}

TEST(StreamedDumpTest, WithoutACompressorTheDumpRunsPlain) {
  Server server;
  EXPECT_EQ(server.RunDump(), 0);
  EXPECT_EQ(ReadFile(server.Dir() / "out"), "");
  EXPECT_EQ(ReadFile(server.Dir() / "home/backup/shop_1.sql"), server.Dump());
  EXPECT_EQ(ReadFile(server.Dir() / "args"),
            "--defaults-extra-file=/dev/stdin\n-u\nbackup\nshop\n");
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
              "--defaults-extra-file=/dev/stdin\n-u\no'brien \\\n-x $(id) \"q\"\n")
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
    EXPECT_EQ(server.Header(), "sitepull-dump zstd");
    EXPECT_EQ(server.Decoded("/usr/bin/zstd"), "");
  }
}

// A file that cannot be written fails the dump as the plain command's redirection does, before
// mysqldump starts; one that fills up fails it through tee.
TEST(StreamedDumpTest, AFileThatCannotBeWrittenFailsTheDump) {
  Server server;
  server.Link("gzip");
  fs::create_directory(server.Dir() / "home/backup/shop_1.sql");
  EXPECT_NE(server.RunDump(), 0);
  EXPECT_FALSE(fs::exists(server.Dir() / "args"));
  EXPECT_EQ(ReadFile(server.Dir() / "out"), "");

  fs::remove(server.Dir() / "home/backup/shop_1.sql");
  fs::create_symlink("/dev/full", server.Dir() / "home/backup/shop_1.sql");
  EXPECT_EQ(server.RunDump(), 1);
  EXPECT_TRUE(fs::exists(server.Dir() / "args"));
}

}  // namespace
}  // namespace driver
