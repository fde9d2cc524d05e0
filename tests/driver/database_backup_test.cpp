// The database backup job over a scripted remote: which cells are taken, what carries over, the
// lines it prints, the file names and what it asks of the host, and its fatal lines. The real
// dump, download and process list are shown end to end against the sandbox.
#include "driver/database_backup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/dump_command.h"
#include "tests/driver/fake_remote.h"
#include "tests/support/compressed.h"
#include "tests/support/digest_line.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace driver {
namespace {

using fakes::FakeRemote;
using platform::inflate::Format;
using test_support::Compressed;
using test_support::LogLinePattern;
using test_support::StdoutCapture;

// Each call returns the next time, one second after the previous, from 2024-12-12 08:51:59.
LocalClock TickingClock() {
  // The time is shared, so copies of the returned clock go on from one another instead of starting
  // again. Years count from 1900 and months from 0, hence 124 and 11. The seconds start at 58
  // because a call adds one before it returns.
  auto next = std::make_shared<std::tm>();
  next->tm_year = 124;
  next->tm_mon = 11;
  next->tm_mday = 12;
  next->tm_hour = 8;
  next->tm_min = 51;
  next->tm_sec = 58;
  return [next] {
    ++next->tm_sec;
    // The round trip through timegm carries an overflow into the larger fields, without the
    // machine's time zone: second 60 of 08:51 becomes 08:52:00. The first two stamps of a test are
    // therefore 085159 and 085200.
    std::time_t t = timegm(next.get());
    gmtime_r(&t, next.get());
    return *next;
  };
}

// The lines a row prints when its dump and download succeed.
std::string RowLines(const std::string& user, const std::string& pathSaveSql,
                     const std::string& nameBase) {
  // The texts are inserted as given, so a caller passes them in the form the screen shows, with
  // control bytes already escaped. The password is no parameter, as its mask has the same eight
  // stars for any password, even an empty one.
  return "--------------------------\n"
         "--------------------------\n"
         "MySQL User: " +
         user +
         "\n"
         "MySQL Password: ********\n"
         "Path Save SQL: " +
         pathSaveSql +
         "\n"
         "Name Base: " +
         nameBase +
         "\n"
         "--------------------------\n"
         "backup ok\n"
         "Téléchargement terminé\n";
}

// The call of a row's dump; the command itself is shown by the dump command's own tests.
std::string Dump(const std::string& user, const std::string& password, const std::string& base,
                 const std::string& stamp) {
  // Takes the raw values, unlike RowLines, because the command must carry the bytes of the cells
  // and not their printable form. The stamp belongs to the file on the server; the local file gets
  // a later one.
  DumpCommand dump =
      BuildStreamedDumpCommand(user, password, base, "backup/" + base + "_" + stamp + ".sql");
  // This is the form in which FakeRemote records a command and its standard input, so the string
  // can be compared with an entry of its calls.
  return "run " + dump.command + " <<< " + dump.input;
}

// A cell that is empty or absent keeps the value from before, and any other text replaces it. A
// row reads the clock twice, for the server's file name and then for the local one: two rows use
// 085159 and 085200, then 085201 and 085202. The fake sends no dump stream in these cases, so the
// files come by download.
TEST(DatabaseBackupTest, Rows) {
  struct Case {
    std::string name;
    // Fields in order: user, password, local path, database. The local path is a plain prefix with
    // no separator added, so "/tmp/x" and "shop" give "/tmp/xshop_20241212_085200.sql".
    DatabaseBackupState before;
    std::vector<JobRow> rows;
    // Output and calls differ on purpose for control bytes: the screen gets "\x1b" as four visible
    // characters and a backslash doubled, while the command and file names keep the raw byte. The
    // UTF-8 letter in the last case is printed unchanged, but the lone byte 9b is escaped.
    std::string output;
    std::vector<std::string> calls;
    DatabaseBackupState after;
  } cases[] = {
      {"no rows", {"u", "p", "d/", "db"}, {}, "", {}, {"u", "p", "d/", "db"}},
      {"two rows, the second reuses login and password",
       {},
       {{{"mysql_login", "backup"},
         {"mysql_pasw", "pw"},
         {"name_base", "shop"},
         {"path_save_sql", "dumps/"},
         {"path_save_site", "sites/x"}},
        {{"mysql_login", ""}, {"mysql_pasw", ""}, {"name_base", "blog"}}},
       RowLines("backup", "dumps/", "shop") + RowLines("backup", "dumps/", "blog"),
       {"open session", Dump("backup", "pw", "shop", "20241212_085159"), "close session",
        "open sftp", "download backup/shop_20241212_085159.sql -> dumps/shop_20241212_085200.sql",
        "close sftp", "open session", Dump("backup", "pw", "blog", "20241212_085201"),
        "close session", "open sftp",
        "download backup/blog_20241212_085201.sql -> dumps/blog_20241212_085202.sql", "close sftp"},
       {"backup", "pw", "dumps/", "blog"}},
      {"an empty name_base dumps the previous database again",
       {"u", "p", "dumps/", "shop"},
       {{{"name_base", ""}, {"path_save_sql", "again/"}}},
       RowLines("u", "again/", "shop"),
       {"open session", Dump("u", "p", "shop", "20241212_085159"), "close session", "open sftp",
        "download backup/shop_20241212_085159.sql -> again/shop_20241212_085200.sql", "close sftp"},
       {"u", "p", "again/", "shop"}},
      {"the first row without a login dumps with an empty one",
       {},
       {{{"mysql_login", ""}, {"name_base", "shop"}, {"path_save_sql", "/tmp/x"}}},
       RowLines("", "/tmp/x", "shop"),
       {"open session", Dump("", "", "shop", "20241212_085159"), "close session", "open sftp",
        "download backup/shop_20241212_085159.sql -> /tmp/xshop_20241212_085200.sql", "close sftp"},
       {"", "", "/tmp/x", "shop"}},
      // Whatever a cell starts with: the label of a host far down the host file starts with a
      // letter, which sorts after "/", digits and capitals.
      {"absolute paths, capitals, digits and control characters are taken",
       {"old", "old", "old/", "old"},
       {{{"mysql_login", "Admin"},
         {"mysql_pasw", "/pw"},
         {"name_base", "Blog"},
         {"path_save_sql", "/var/dumps/"}},
        {{"mysql_login", "\x01"}, {"mysql_pasw", " "}, {"name_base", "2024"}}},
       RowLines("Admin", "/var/dumps/", "Blog") + RowLines("\\x01", "/var/dumps/", "2024"),
       {"open session", Dump("Admin", "/pw", "Blog", "20241212_085159"), "close session",
        "open sftp",
        "download backup/Blog_20241212_085159.sql -> /var/dumps/Blog_20241212_085200.sql",
        "close sftp", "open session", Dump("\x01", " ", "2024", "20241212_085201"), "close session",
        "open sftp",
        "download backup/2024_20241212_085201.sql -> /var/dumps/2024_20241212_085202.sql",
        "close sftp"},
       {"\x01", " ", "/var/dumps/", "2024"}},
      {"control bytes are shown as \\xHH and used as they are",
       {},
       {{{"mysql_login", "u\x1b]0;PWNED\x07"},
         {"mysql_pasw", "\x1b"},
         {"name_base", "b\x9b"},
         {"path_save_sql", "d\x1b[2J\\"}}},
       RowLines("u\\x1b]0;PWNED\\x07", "d\\x1b[2J\\\\", "b\\x9b"),
       {"open session", Dump("u\x1b]0;PWNED\x07", "\x1b", "b\x9b", "20241212_085159"),
        "close session", "open sftp",
        "download backup/b\x9b_20241212_085159.sql -> d\x1b[2J\\b\x9b_20241212_085200.sql",
        "close sftp"},
       {"u\x1b]0;PWNED\x07", "\x1b", "d\x1b[2J\\", "b\x9b"}},
      {"texts above ASCII are taken",
       {},
       {{{"mysql_login", "\xc3\xa9lodie"}, {"name_base", "a"}}},
       RowLines("\xc3\xa9lodie", "", "a"),
       {"open session", Dump("\xc3\xa9lodie", "", "a", "20241212_085159"), "close session",
        "open sftp", "download backup/a_20241212_085159.sql -> a_20241212_085200.sql",
        "close sftp"},
       {"\xc3\xa9lodie", "", "", "a"}},
  };
  for (const Case& c : cases) {
    // A new remote and a new clock for each case, so that the calls start empty and the first
    // stamp is 085159 again.
    FakeRemote remote;
    DatabaseBackupState state = c.before;
    StdoutCapture capture;
    RunDatabaseBackup(remote, c.rows, state, TickingClock());
    std::string output = capture.Finish();
    EXPECT_EQ(output, c.output) << c.name;
    EXPECT_EQ(remote.calls, c.calls) << c.name;
    EXPECT_EQ(state.mysqlUser, c.after.mysqlUser) << c.name;
    EXPECT_EQ(state.mysqlPswd, c.after.mysqlPswd) << c.name;
    EXPECT_EQ(state.pathSaveSql, c.after.pathSaveSql) << c.name;
    EXPECT_EQ(state.nameBase, c.after.nameBase) << c.name;
  }
}

TEST(DatabaseBackupTest, StateOutlivesTheRun) {
  // A second host (or a second run of the job) starts from what the first left.
  FakeRemote remote;
  DatabaseBackupState state;
  // Both runs use one clock. The first takes two readings, so the dump of the second is stamped
  // with the third, 085201.
  LocalClock clock = TickingClock();
  StdoutCapture capture;
  RunDatabaseBackup(remote, {{{"mysql_login", "backup"}, {"name_base", "shop"}}}, state, clock);
  RunDatabaseBackup(remote, {{{"path_save_sql", "d/"}}}, state, clock);
  std::string output = capture.Finish();
  EXPECT_EQ(output, RowLines("backup", "", "shop") + RowLines("backup", "d/", "shop"));
  // The first run makes six calls, 0 to 5, from "open session" to "close sftp". Call 6 opens the
  // second run's session and call 7 is its dump, which still has the login and database of the
  // first run.
  EXPECT_EQ(remote.calls.at(7), Dump("backup", "", "shop", "20241212_085201"));
}

TEST(DatabaseBackupDeathTest, Failures) {
  const std::string block = RowLines("", "", "shop");
  // The expected output is the full block of one row, cut where the failure strikes. A failed dump
  // stops before "backup ok"; a failed SFTP client or download stops after it. A session that does
  // not open prints nothing, since the block starts once the session is there. No case shows a
  // second block, so the row for "blog" does not start.
  const std::string beforeBackupOk = block.substr(0, block.find("backup ok\n"));
  const std::string beforeDownload = block.substr(0, block.find("Téléchargement"));
  struct Case {
    std::string failAt;
    std::string error;
    std::string message;
    std::string output;  // what the process printed before it ended
  } cases[] = {
      {"open session", "channel refused", "Failed to create session for backup: channel refused",
       ""},
      {"run", "Process exited with status 2",
       "Failed to run commandBackup: Process exited with status 2", beforeBackupOk},
      {"open sftp", "subsystem refused", "Erreur connection: subsystem refused", beforeDownload},
      {"download", "file does not exist", "Erreur lors du téléchargement: file does not exist",
       beforeDownload},
  };
  for (const Case& c : cases) {
    // EXPECT_EXIT runs its statement in a child process, whose memory is lost to the test. A file
    // carries the standard output across, and Redirect is called inside the statement so that the
    // test's own output stays where it was.
    test_support::StdoutFile output;
    EXPECT_EXIT(
        {
          output.Redirect();
          FakeRemote remote;
          remote.failures[c.failAt] = c.error;
          DatabaseBackupState state;
          RunDatabaseBackup(remote, {{{"name_base", "shop"}}, {{"name_base", "blog"}}}, state,
                            TickingClock());
        },
        ::testing::ExitedWithCode(1), LogLinePattern(c.message))
        << c.failAt;
    EXPECT_EQ(output.Text(), c.output) << c.failAt;
  }
}

// A failed dump's standard error comes before the fatal line, the password masked in it.
TEST(DatabaseBackupDeathTest, FailedDumpShowsItsErrorOutput) {
  const std::string fatal = "Failed to run commandBackup: Process exited with status 2";
  struct Case {
    const char* name;
    // What the fake's dump writes to standard error. The second case holds the password of the
    // state below, and just that word turns into stars, with the lines around it kept.
    std::string errorOutput;
    std::string before;  // what standard error holds before the fatal line
  } cases[] = {
      {"mysqldump's message", "mysqldump: Got error: 1049: \"Unknown database 'shop'\"\n",
       "mysqldump: Got error: 1049: \"Unknown database 'shop'\"\n"},
      {"the password masked", "warning: pw s3cret\nsecond\n", "warning: pw ********\nsecond\n"},
      {"nothing written", "", ""},
  };
  for (const Case& c : cases) {
    // The body is a lambda because EXPECT_EXIT is a macro: the commas in the braces that
    // initialise state would otherwise split it into several arguments.
    auto run = [&] {
      FakeRemote remote;
      remote.failures["run #1"] = "Process exited with status 2";
      remote.errorOutputs["run #1"] = c.errorOutput;
      remote.errorOutputs["run #2"] = "the removal's own error\n";
      DatabaseBackupState state = {"backup", "s3cret", "", ""};
      StdoutCapture quiet;
      RunDatabaseBackup(remote, {{{"name_base", "shop"}}}, state, TickingClock());
    };
    // LogLinePattern brings its own anchor, which substr(1) drops so that a single one stands
    // before the expected text. Anchored this way, the pattern leaves no room for other output
    // ahead of it, and with an empty text the fatal line has to come first.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
                "^" + test_support::RegexLiteral(c.before) + LogLinePattern(fatal).substr(1))
        << c.name;
  }
}

// A dump that fails is removed from the server on a session of its own, and the fatal line stays
// the dump's whether the removal works, fails or cannot start. Only a file this row made (its
// header came) is removed: a dump that failed before it made its file leaves whatever is there.
TEST(DatabaseBackupDeathTest, FailedDumpIsRemoved) {
  const std::string dump = Dump("backup", "pw", "shop", "20241212_085159");
  // The name is the one stamped for the failed dump, not a new reading of the clock. The "--" ends
  // the options of rm, and nothing follows "<<<" because the removal gets no input.
  const std::string remove = "run rm -f -- 'backup/shop_20241212_085159.sql' <<< ";
  // The dump's first output line, which tells the job that the file on the server is its own.
  // Without it the last case expects no second session.
  const std::string made = "sitepull-dump zstd sha256\n";
  struct Case {
    std::string name;
    std::string sent;
    // A bare key such as "run" fails each call of that kind, and a number picks one: "run #1"
    // fails the dump and lets the removal work, "run" fails both.
    std::map<std::string, std::string> failures;
    // A command that fails is still listed, but a session that is refused is not, so the third
    // case ends at "close session".
    std::vector<std::string> calls;
  } cases[] = {
      {"the removal works",
       made,
       {{"run #1", "Process exited with status 2"}},
       {"open session", dump, "close session", "open session", remove, "close session"}},
      {"the removal fails too",
       made,
       {{"run", "Process exited with status 2"}},
       {"open session", dump, "close session", "open session", remove, "close session"}},
      {"no session for the removal",
       made,
       {{"run", "Process exited with status 2"}, {"open session #2", "channel refused"}},
       {"open session", dump, "close session"}},
      {"the file was not made: nothing is removed",
       "",
       {{"run #1", "Process exited with status 2"}},
       {"open session", dump, "close session"}},
  };
  for (const Case& c : cases) {
    // The fake remote lives in the child process and ends with it, so it writes its calls to this
    // file for the test to read afterwards.
    test_support::StdoutFile journal;
    auto run = [&] {
      FakeRemote remote;
      remote.outputs["run #1"] = c.sent;
      remote.failures = c.failures;
      remote.journalPath = journal.Path();
      DatabaseBackupState state = {"backup", "pw", "", ""};
      StdoutCapture quiet;
      RunDatabaseBackup(remote, {{{"name_base", "shop"}}, {{"name_base", "blog"}}}, state,
                        TickingClock());
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
                LogLinePattern("Failed to run commandBackup: Process exited with status 2"))
        << c.name;
    // The whole journal is compared, which also shows that the row for "blog" makes no call once
    // the first has failed.
    std::string want;
    for (const std::string& call : c.calls) want += call + "\n";
    EXPECT_EQ(journal.Text(), want) << c.name;
  }
}

using test_support::ReadFile;

using test_support::DigestLine;

// What the dump sends on its standard output decides how its file comes down: decoded from the
// stream into the local dump when a whole header names a compressor and a digest, and the data
// decodes into the size the server gives and the digest its last line holds, or downloaded as
// it is otherwise.
TEST(DatabaseBackupTest, StreamedDumps) {
  const std::string dump = "-- dump\nINSERT INTO t VALUES (1),(2);\n-- Dump completed\n";
  // A good stream is two compressed pieces in a row, first the dump and then the line with its
  // digest. They decode as one text whose last line is not part of the dump.
  const std::string zstd =
      Compressed(dump, Format::kZstd) + Compressed(DigestLine(dump, "sha256"), Format::kZstd);
  const std::string gzip =
      Compressed(dump, Format::kGzip) + Compressed(DigestLine(dump, "cksum"), Format::kGzip);
  std::string changed = dump;
  // Turns "-- dump" into "-- Dump". The length stays the same, so the size check passes and the
  // digest alone can tell the difference.
  changed[3] = 'D';
  const std::string size = std::to_string(dump.size());
  const std::string sizeCall = "size backup/shop_20241212_085159.sql";
  // Left without the local name, which depends on the directory of the case; the loop adds it.
  const std::string download = "download backup/shop_20241212_085159.sql -> ";
  struct Case {
    std::string name;
    std::string sent;
    std::map<std::string, std::string> sizes, failures;
    // The size is asked for when the header is accepted and the data decodes. A bad header,
    // damaged data or the wrong format goes straight to the download. The stream that is cut short
    // loses three bytes of its second piece, after the whole dump, so its size is still asked for.
    // The damaged one has byte 12 replaced, which lies past gzip's ten-byte fixed header, in the
    // compressed data.
    std::vector<std::string> transfer;  // the calls between "open sftp" and "close sftp"
    bool decoded;
  } cases[] = {
      {"zstd", "sitepull-dump zstd sha256\n" + zstd, {{"size", size}}, {}, {sizeCall}, true},
      {"gzip", "sitepull-dump gzip cksum\n" + gzip, {{"size", size}}, {}, {sizeCall}, true},
      {"a byte changed, the size kept",
       "sitepull-dump zstd sha256\n" + Compressed(changed, Format::kZstd) +
           Compressed(DigestLine(dump, "sha256"), Format::kZstd),
       {{"size", size}},
       {},
       {sizeCall, download},
       false},
      {"no digest",
       "sitepull-dump zstd none\n" + Compressed(dump, Format::kZstd),
       {},
       {},
       {download},
       false},
      {"no digest line",
       "sitepull-dump zstd sha256\n" + Compressed(dump, Format::kZstd),
       {{"size", size}},
       {},
       {sizeCall, download},
       false},
      {"the digest of another kind",
       "sitepull-dump zstd cksum\n" + zstd,
       {{"size", size}},
       {},
       {sizeCall, download},
       false},
      {"an unknown digest", "sitepull-dump zstd md5\n" + zstd, {}, {}, {download}, false},
      {"a header without a digest", "sitepull-dump zstd\n" + zstd, {}, {}, {download}, false},
      {"another size on the server",
       "sitepull-dump zstd sha256\n" + zstd,
       {{"size", "1"}},
       {},
       {sizeCall, download},
       false},
      {"no size from the server",
       "sitepull-dump zstd sha256\n" + zstd,
       {},
       {{"size", "no such file"}},
       {sizeCall, download},
       false},
      {"cut short",
       "sitepull-dump zstd sha256\n" + zstd.substr(0, zstd.size() - 3),
       {{"size", size}},
       {},
       {sizeCall, download},
       false},
      {"damaged",
       "sitepull-dump gzip cksum\n" + gzip.substr(0, 12) + "x" + gzip.substr(13),
       {{"size", size}},
       {},
       {download},
       false},
      {"the other format",
       "sitepull-dump gzip sha256\n" + zstd,
       {{"size", size}},
       {},
       {download},
       false},
      {"nothing sent", "", {}, {}, {download}, false},
      {"an unknown compressor", "sitepull-dump lz4 sha256\ndata", {}, {}, {download}, false},
      {"a greeting first",
       "Welcome!\nsitepull-dump zstd sha256\n" + zstd,
       {},
       {},
       {download},
       false},
      {"no line end", "sitepull-dump zstd sha256", {}, {}, {download}, false},
      {"a header too long",
       "sitepull-dump " + std::string(100, 'z') + "\n" + zstd,
       {},
       {},
       {download},
       false},
  };
  for (const Case& c : cases) {
    // The process id keeps parallel test runs apart and the index, taken from the case's place in
    // the array, keeps the cases apart. The directory is not created here: the job has to make it
    // for a stream. The closing slash is needed because the path is used as a prefix.
    std::string dir = ::testing::TempDir() + "streamed-" + std::to_string(::getpid()) + "-" +
                      std::to_string(&c - cases) + "/";
    FakeRemote remote;
    remote.outputs["run"] = c.sent;
    remote.sizes = c.sizes;
    remote.failures = c.failures;
    DatabaseBackupState state = {"backup", "pw", dir, "shop"};
    StdoutCapture capture;
    // One row without cells, so that user, password, path and database all come from the state.
    RunDatabaseBackup(remote, {{}}, state, TickingClock());
    std::string output = capture.Finish();
    const std::string local = dir + "shop_20241212_085200.sql";
    std::string lines = RowLines("backup", dir, "shop");
    if (c.decoded) {
      // A decoded dump prints two more lines ahead of the closing one: the progress at 100% and
      // the path of the local file. The search text ends in a line break, so it finds the closing
      // line itself. A fallback to the download adds nothing and does not tell the user about it.
      lines.insert(lines.find("Téléchargement terminé\n"),
                   "\r100.00% téléchargé...\nTéléchargement terminé: " + local + "\n");
      EXPECT_EQ(ReadFile(local), dump) << c.name;
    }
    EXPECT_EQ(output, lines) << c.name;
    std::vector<std::string> calls = {"open session",
                                      Dump("backup", "pw", "shop", "20241212_085159"),
                                      "close session", "open sftp"};
    for (const std::string& call : c.transfer) {
      // Completes the entry that equals the bare prefix and passes others, such as the size call,
      // through unchanged.
      calls.push_back(call == download ? call + local : call);
    }
    calls.push_back("close sftp");
    EXPECT_EQ(remote.calls, calls) << c.name;
    // Only the decoded dump, and no temporary file, is left.
    std::vector<std::string> left;
    // After a fallback the directory may be gone altogether, which counts as empty: the fake's
    // download writes no file, and what the stream had begun must be removed.
    if (std::filesystem::exists(dir)) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        left.push_back(entry.path().filename().string());
      }
    }
    EXPECT_EQ(left, c.decoded ? std::vector<std::string>{"shop_20241212_085200.sql"}
                              : std::vector<std::string>{})
        << c.name;
    std::filesystem::remove_all(dir);
  }
}

// A row that ends the process after its stream began leaves no local directory that the stream
// made: a failed dump, or an SFTP client that does not open.
TEST(DatabaseBackupDeathTest, StreamedDumpFailures) {
  const std::string parent =
      ::testing::TempDir() + "streamed-failures-" + std::to_string(::getpid());
  // No digest line is needed, since both cases end the process before the decoded data is judged.
  const std::string zstd = Compressed("-- dump\n", Format::kZstd);
  struct Case {
    std::string failAt, error, message;
  } cases[] = {
      {"run #1", "Process exited with status 2",
       "Failed to run commandBackup: Process exited with status 2"},
      {"open sftp", "subsystem refused", "Erreur connection: subsystem refused"},
  };
  for (const Case& c : cases) {
    auto run = [&] {
      StdoutCapture quiet;
      FakeRemote remote;
      remote.outputs["run"] = "sitepull-dump zstd sha256\n" + zstd;
      remote.failures[c.failAt] = c.error;
      // The path points to a directory that does not exist below one that does. The stream creates
      // "new", and the checks tell apart what the job made from what was there before.
      DatabaseBackupState state = {"u", "p", parent + "/new/", "shop"};
      RunDatabaseBackup(remote, {{}}, state, TickingClock());
    };
    // Clears what an earlier run with the same process id may have left, then creates the parent
    // alone, so that a "new" found afterwards can come from this case and nothing else.
    std::filesystem::remove_all(parent);
    std::filesystem::create_directories(parent);
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), LogLinePattern(c.message)) << c.failAt;
    EXPECT_FALSE(std::filesystem::exists(parent + "/new")) << c.failAt;
    EXPECT_TRUE(std::filesystem::exists(parent)) << c.failAt;
  }
  std::filesystem::remove_all(parent);
}

// A dump file name that the server finds taken (another row made it within the same second) is
// left alone: the row waits for the next second and dumps under that stamp, and the local name
// is taken from that later second too. A local file that holds the name already is not replaced
// either.
TEST(DatabaseBackupTest, TakenNamesGoToTheNextSecond) {
  // A taken name is told by this line together with exit status 75. Other failed dumps, as in the
  // tests above, end the process; this one leads to another try on a new session, with no removal
  // in between because the file belongs to someone else.
  const std::string taken = "sitepull-dump taken\n";
  const std::string status75 = "Process exited with status 75";
  struct Case {
    std::string name;
    std::map<std::string, std::string> outputs, failures;
    std::vector<std::string> localFiles;  // there before the row, under dumps/
    // DIR/ stands for the scratch directory, whose path is known inside the loop. One refusal
    // moves the stamps on by one: 085159 is refused, 085200 is dumped and 085201 names the local
    // file. A local name that is taken costs one more clock reading and no call to the server, so
    // the dump keeps 085159 and the local file gets 085201.
    std::vector<std::string> calls;
  } cases[] = {
      {"the first name taken",
       {{"run #1", taken}},
       {{"run #1", status75}},
       {},
       {"open session", Dump("u", "p", "shop", "20241212_085159"), "close session", "open session",
        Dump("u", "p", "shop", "20241212_085200"), "close session", "open sftp",
        "download backup/shop_20241212_085200.sql -> DIR/shop_20241212_085201.sql", "close sftp"}},
      {"two names taken",
       {{"run #1", taken}, {"run #2", taken}},
       {{"run #1", status75}, {"run #2", status75}},
       {},
       {"open session", Dump("u", "p", "shop", "20241212_085159"), "close session", "open session",
        Dump("u", "p", "shop", "20241212_085200"), "close session", "open session",
        Dump("u", "p", "shop", "20241212_085201"), "close session", "open sftp",
        "download backup/shop_20241212_085201.sql -> DIR/shop_20241212_085202.sql", "close sftp"}},
      {"the local name taken",
       {},
       {},
       {"shop_20241212_085200.sql"},
       {"open session", Dump("u", "p", "shop", "20241212_085159"), "close session", "open sftp",
        "download backup/shop_20241212_085159.sql -> DIR/shop_20241212_085201.sql", "close sftp"}},
  };
  for (const Case& c : cases) {
    test_support::TempDir scratch("sitepull-taken");
    const std::string dir = scratch.Path() + "/dumps/";
    std::filesystem::create_directories(dir);
    for (const std::string& name : c.localFiles) {
      // The temporary stream closes at the end of the statement, so the text is on disk before the
      // job looks for the name.
      std::ofstream(dir + name) << "an earlier dump";
    }
    FakeRemote remote;
    remote.outputs = c.outputs;
    remote.failures = c.failures;
    DatabaseBackupState state = {"u", "p", dir, "shop"};
    StdoutCapture capture;
    RunDatabaseBackup(remote, {{}}, state, TickingClock());
    std::string output = capture.Finish();
    // The output is that of an ordinary row: neither the refused names nor the wait adds a line.
    EXPECT_EQ(output, RowLines("u", dir, "shop")) << c.name;
    std::vector<std::string> calls;
    for (std::string call : c.calls) {
      // Four is the length of "DIR/", and dir has a slash of its own at the end. Calls without the
      // mark stay as they are.
      if (std::size_t at = call.find("DIR/"); at != std::string::npos) call.replace(at, 4, dir);
      calls.push_back(call);
    }
    EXPECT_EQ(remote.calls, calls) << c.name;
    for (const std::string& name : c.localFiles) {
      // The content is compared because a file that was overwritten would still exist under the
      // same name.
      EXPECT_EQ(ReadFile(dir + name), "an earlier dump") << c.name;
    }
  }
}

}  // namespace
}  // namespace driver
