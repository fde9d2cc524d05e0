// The site backup job over a scripted remote: which cells are taken, what carries over from row
// to row (and what does not from run to run), its lines and its fatal lines. The real copies are
// shown end to end against the sandbox.
#include "driver/site_backup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/driver/fake_remote.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/text.h"

namespace driver {
namespace {

using fakes::FakeRemote;
using test_support::LogLinePattern;
using test_support::StdoutCapture;

// What one successful row prints. The argument is the path as shown, so control bytes must be
// passed already escaped. The closing line belongs to a finished download, which is why the
// failure test cuts the block before it.
std::string RowLines(const std::string& pathSaveSite) {
  return "--------------------------\n"
         "--------------------------\n"
         "Path save site: " +
         pathSaveSite +
         "\n"
         "--------------------------\n"
         "Téléchargement terminé\n";
}

// Each row opens and closes its own sftp session around its download, so two rows give six calls,
// not four. The paths here are the raw ones, unlike those in RowLines.
std::vector<std::string> RowCalls(const std::string& remote, const std::string& local) {
  return {"open sftp", "download directory " + remote + " -> " + local, "close sftp"};
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// In the carry-over case the second row's empty remote cell keeps "www/site1", while its own save
// path replaces "sites/one". The third row has no save column, so "sites/again" is used once more
// with the new remote path. The path_save_sql and name_base cells leave no trace in the output or
// the calls.
TEST(SiteBackupTest, Rows) {
  struct Case {
    std::string name;
    std::vector<JobRow> rows;
    std::string output;
    std::vector<std::string> calls;
  } cases[] = {
      {"headers only", {}, "", {}},
      {"an empty remote cell copies the previous row's directory again",
       {{{"path_site_serveur", "www/site1"},
         {"path_save_site", "sites/one"},
         {"path_save_sql", "dumps/"},
         {"name_base", "shop"}},
        {{"path_site_serveur", ""}, {"path_save_site", "sites/again"}},
        {{"path_site_serveur", "/var/www/two/"}}},
       RowLines("sites/one") + RowLines("sites/again") + RowLines("sites/again"),
       Join({RowCalls("www/site1", "sites/one"), RowCalls("www/site1", "sites/again"),
             RowCalls("/var/www/two/", "sites/again")})},
      {"control bytes are shown as \\xHH and used as they are",
       {{{"path_site_serveur", "www/\x1b[2J"}, {"path_save_site", "copy\x1b]0;PWNED\x07"}}},
       RowLines("copy\\x1b]0;PWNED\\x07"),
       RowCalls("www/\x1b[2J", "copy\x1b]0;PWNED\x07")},
      {"rows without either column leave both paths empty",
       {{{"mysql_login", "backup"}}},
       RowLines(""),
       RowCalls("", "")},
      // Whatever a cell starts with: the label of a host far down the host file starts with a
      // letter, which sorts after "/", digits and capitals.
      {"absolute paths, capitals, digits and control characters are taken",
       {{{"path_site_serveur", "/var/www/Site"}, {"path_save_site", "/srv/copies/"}},
        {{"path_site_serveur", "Site2"}, {"path_save_site", "2024/site"}},
        {{"path_site_serveur", "\x01"}, {"path_save_site", " "}}},
       RowLines("/srv/copies/") + RowLines("2024/site") + RowLines(" "),
       Join({RowCalls("/var/www/Site", "/srv/copies/"), RowCalls("Site2", "2024/site"),
             RowCalls("\x01", " ")})},
  };
  for (const Case& c : cases) {
    // A fresh remote for each case, since `calls` grows with every operation and is compared as a
    // whole, order included.
    FakeRemote remote;
    StdoutCapture capture;
    RunSiteBackup(remote, c.rows);
    std::string output = capture.Finish();
    EXPECT_EQ(output, c.output) << c.name;
    EXPECT_EQ(remote.calls, c.calls) << c.name;
  }
}

TEST(SiteBackupTest, PathsStartEmptyAtEachRun) {
  FakeRemote remote;
  StdoutCapture capture;
  RunSiteBackup(remote, {{{"path_site_serveur", "www"}, {"path_save_site", "copy"}}});
  // One row without any cells: had the paths survived the first run, this row would copy "www" to
  // "copy" again. The same remote serves both runs, so its list holds the calls of both in order.
  RunSiteBackup(remote, {{}});
  std::string output = capture.Finish();
  EXPECT_EQ(output, RowLines("copy") + RowLines(""));
  EXPECT_EQ(remote.calls, Join({RowCalls("www", "copy"), RowCalls("", "")}));
}

TEST(SiteBackupDeathTest, Failures) {
  const std::string block = RowLines("copy");
  // Keeps everything up to and including the third separator line. Both failures come after the
  // path is printed and before the closing line, so the two cases expect the same output.
  const std::string beforeDownload = block.substr(0, block.find("Téléchargement"));
  struct Case {
    // The key under which the fake remote is told to fail, with `error` as the text it reports;
    // `message` is that text behind the job's own prefix.
    std::string failAt;
    std::string error;
    std::string message;
    std::string output;
  } cases[] = {
      {"open sftp", "subsystem refused", "Erreur connection: subsystem refused", beforeDownload},
      {"download", "open www/secret: permission denied",
       "Erreur lors du téléchargement: open www/secret: permission denied", beforeDownload},
  };
  for (const Case& c : cases) {
    // The job ends a child process, so its standard output goes through a file that the parent can
    // read afterwards. Redirect() is called inside the statement to leave the parent's own output
    // alone.
    test_support::StdoutFile output;
    EXPECT_EXIT(
        {
          output.Redirect();
          FakeRemote remote;
          remote.failures[c.failAt] = c.error;
          RunSiteBackup(remote, {{{"path_site_serveur", "www"}, {"path_save_site", "copy"}},
                                 {{"path_save_site", "copy2"}}});
        },
        ::testing::ExitedWithCode(1), LogLinePattern(c.message))
        << c.failAt;
    // The input has a second row with "copy2"; an exact match with the first row's lines shows
    // that the job stopped at the first failure instead of going on.
    EXPECT_EQ(output.Text(), c.output) << c.failAt;
  }
}

}  // namespace
}  // namespace driver
