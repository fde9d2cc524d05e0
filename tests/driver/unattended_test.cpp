// The unattended run over a host file, with the flow injected: which records it serves and in
// which order, the record lines it prints first, and the log line and status 1 of a run that
// serves nobody or names no job.
#include "driver/unattended.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/host_selection.h"
#include "driver/session_flow.h"
#include "tests/support/host_file_dir.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/text.h"

namespace driver {
namespace {

using simply_ssh::hostConnection;
using test_support::kThreeHosts;
using test_support::LogLinePattern;
using test_support::StdoutCapture;

const std::string kThreeRecordLines =
    "{0 web1 192.0.2.10 22 deploy}\n{1 web2 192.0.2.11 2222 admin}\n{2 db db.example.org  root}\n";

class UnattendedTest : public test_support::HostFileDir {};
class UnattendedDeathTest : public test_support::HostFileDir {};

TEST_F(UnattendedTest, ServesEveryRecordOfTheAlias) {
  struct Case {
    const char* what;
    std::string hostFile;
    const char* alias;
    std::vector<std::string> served;  // record lines, in the order the flow ran
    std::string printed;              // before the flows' own lines
  } cases[] = {
      {"the second of three",
       kThreeHosts,
       "web2",
       {"{1 web2 192.0.2.11 2222 admin}"},
       kThreeRecordLines},
      {"the first, whose menu label would start with a NUL byte",
       kThreeHosts,
       "web1",
       {"{0 web1 192.0.2.10 22 deploy}"},
       kThreeRecordLines},
      {"two records of one alias: both, in file order",
       "Host a\n  User u1\nHost b\n  User u2\nHost a\n  HostName second\n  User u3\n",
       "a",
       {"{0 a   u1}", "{2 a second  u3}"},
       "{0 a   u1}\n{1 b   u2}\n{2 a second  u3}\n"},
      // The position in the menu plays no part: two records of one Id are told apart by alias.
      {"records that share an Id",
       "Host a\nHost b\nUser ub\n",
       "b",
       {"{0 b   ub}"},
       "{0 a   }\n{0 b   ub}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> served;
    Settings settings;
    settings.pathConfigSsh = Write(c.hostFile);
    settings.pathSsh = "key";
    StdoutCapture capture;
    RunUnattended(settings, c.alias, [&](const Settings& given, const hostConnection& record) {
      EXPECT_EQ(given.pathSsh, "key") << c.what;
      served.push_back(RecordLine(record));
    });
    EXPECT_EQ(capture.Finish(), c.printed) << c.what;
    EXPECT_EQ(served, c.served) << c.what;
  }
}

TEST_F(UnattendedDeathTest, NoRecordOfTheAliasIsFatal) {
  struct Case {
    const char* what;
    std::string hostFile;  // empty: no file
    const char* alias;
    std::string wantMessage;  // with PATH for the host file's path
    std::string wantPrinted;
  } cases[] = {
      {"an alias the file does not have", kThreeHosts, "web9",
       "No host \"web9\" in the host file \"PATH\"", kThreeRecordLines},
      // The alias is matched whole, letter case included.
      {"a prefix of an alias", kThreeHosts, "web", "No host \"web\" in the host file \"PATH\"",
       kThreeRecordLines},
      {"another letter case", kThreeHosts, "WEB1", "No host \"WEB1\" in the host file \"PATH\"",
       kThreeRecordLines},
      {"an empty alias", kThreeHosts, "", "No host \"\" in the host file \"PATH\"",
       kThreeRecordLines},
      {"an alias with a line feed", kThreeHosts, "web1\nx",
       "No host \"web1\\nx\" in the host file \"PATH\"", kThreeRecordLines},
      {"no host file", "", "web1", "No host \"web1\" in the host file \"PATH\"",
       "Error reading file: open PATH: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.pathConfigSsh = c.hostFile.empty() ? dir_ + "/missing" : Write(c.hostFile);
    test_support::StdoutFile out;
    EXPECT_EXIT(
        {
          out.Redirect();
          RunUnattended(settings, c.alias,
                        [](const Settings&, const hostConnection&) { std::_Exit(3); });
        },
        testing::ExitedWithCode(1),
        LogLinePattern(test_support::ReplaceAll(c.wantMessage, "PATH", settings.pathConfigSsh)))
        << c.what;
    EXPECT_EQ(out.Text(), test_support::ReplaceAll(c.wantPrinted, "PATH", settings.pathConfigSsh))
        << c.what;
  }
}

TEST(UnattendedJobPosition, TheTwoJobs) {
  EXPECT_EQ(UnattendedJobPosition("sql"), kDatabaseBackupPosition);
  EXPECT_EQ(UnattendedJobPosition("site"), kSiteBackupPosition);
}

TEST(UnattendedJobPositionDeathTest, AnyOtherNameIsFatal) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"nightly", "Unknown job \"nightly\": the jobs are sql and site"},
      {"SQL", "Unknown job \"SQL\": the jobs are sql and site"},
      {"sql ", "Unknown job \"sql \": the jobs are sql and site"},
      {"", "Unknown job \"\": the jobs are sql and site"},
      {"Check serveur apache", "Unknown job \"Check serveur apache\": the jobs are sql and site"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(UnattendedJobPosition(c.name), testing::ExitedWithCode(1), LogLinePattern(c.want))
        << c.name;
  }
}

}  // namespace
}  // namespace driver
