// The dump command, the option file that carries the password and the command that removes a
// failed dump. What the remote shell and mysqldump make of these texts is shown end to end
// against the sandbox's MariaDB.
#include "driver/dump_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace driver {
namespace {

TEST(ShellQuoteTest, Values) {
  struct Case {
    std::string value;
    std::string quoted;
  } cases[] = {
      {"", "''"},
      {"shop", "'shop'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a b;c#d", "'a b;c#d'"},
      {"$(id) `id` \\ \"", "'$(id) `id` \\ \"'"},
      {"line\nfeed", "'line\nfeed'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShellQuote(c.value), c.quoted) << "value: " << c.value;
  }
}

TEST(OptionFileQuoteTest, Values) {
  struct Case {
    std::string value;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"secret", "\"secret\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\\n is not a line feed", "\"\\\\n is not a line feed\""},
      {"ends with \\", "\"ends with \\\\\""},
      {"a;b#c", "\"a;b#c\""},
      {" blanks ", "\" blanks \""},
      {"two\nlines", "\"two\\nlines\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OptionFileQuote(c.value), c.quoted) << "value: " << c.value;
  }
}

TEST(BuildDumpCommandTest, CommandAndInput) {
  struct Case {
    std::string user, password, database, dumpFile;
    std::string command, input;
  } cases[] = {
      {"backup", "secret", "shop", "backup/shop_20241212_085159.sql",
       "mysqldump --defaults-extra-file=/dev/stdin -u 'backup' -- 'shop' > "
       "'backup/shop_20241212_085159.sql'",
       "[client]\npassword=\"secret\"\n"},
      {"", "", "shop", "backup/shop_1.sql",
       "mysqldump --defaults-extra-file=/dev/stdin -u '' -- 'shop' > 'backup/shop_1.sql'",
       "[client]\npassword=\"\"\n"},
      {"o'brien", "s'e cr;et#\\n\"pw", "it's", "backup/it's_1.sql",
       "mysqldump --defaults-extra-file=/dev/stdin -u 'o'\\''brien' -- 'it'\\''s' > "
       "'backup/it'\\''s_1.sql'",
       "[client]\npassword=\"s'e cr;et#\\\\n\\\"pw\"\n"},
      {"u", "'; rm -rf ~ #", "db", "backup/db_1.sql",
       "mysqldump --defaults-extra-file=/dev/stdin -u 'u' -- 'db' > 'backup/db_1.sql'",
       "[client]\npassword=\"'; rm -rf ~ #\"\n"},
      {"u", "first\nsecond", "db", "backup/db_1.sql",
       "mysqldump --defaults-extra-file=/dev/stdin -u 'u' -- 'db' > 'backup/db_1.sql'",
       "[client]\npassword=\"first\\nsecond\"\n"},
  };
  for (const Case& c : cases) {
    DumpCommand dump = BuildDumpCommand(c.user, c.password, c.database, c.dumpFile);
    EXPECT_EQ(dump.command, c.command) << "user: " << c.user << " database: " << c.database;
    EXPECT_EQ(dump.input, c.input) << "password: " << c.password;
    if (!c.password.empty()) {
      EXPECT_EQ(dump.command.find(c.password), std::string::npos)
          << "password on the command line: " << c.password;
    }
  }
}

// The file named is the dump command's, quoted the same way; "--" keeps a name that starts with
// "-" from reading as an option.
TEST(RemoveDumpCommandTest, Commands) {
  struct Case {
    std::string dumpFile;
    std::string command;
  } cases[] = {
      {"backup/shop_20241212_085159.sql", "rm -f -- 'backup/shop_20241212_085159.sql'"},
      {"backup/it's_1.sql", "rm -f -- 'backup/it'\\''s_1.sql'"},
      {"backup/-rf _1.sql", "rm -f -- 'backup/-rf _1.sql'"},
      {"backup/$(id);*_1.sql", "rm -f -- 'backup/$(id);*_1.sql'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveDumpCommand(c.dumpFile), c.command) << "dump file: " << c.dumpFile;
    std::string dump = BuildDumpCommand("u", "p", "db", c.dumpFile).command;
    EXPECT_EQ(dump.substr(dump.find(" > ") + 3), c.command.substr(9))
        << "dump file quoted as in the dump command: " << c.dumpFile;
  }
}

TEST(DumpErrorLinesTest, Lines) {
  std::string many;
  std::vector<std::string> lastTwenty;
  for (int k = 1; k <= 25; ++k) {
    many += "line " + std::to_string(k) + "\n";
    if (k > 5) lastTwenty.push_back("line " + std::to_string(k));
  }
  struct Case {
    const char* name;
    std::string errorOutput;
    std::string password;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", "", "pw", {}},
      {"mysqldump's message",
       "mysqldump: Got error: 1045: \"Access denied for user 'backup'@'localhost' (using "
       "password: YES)\" when trying to connect\n",
       "s'e cr;et",
       {"mysqldump: Got error: 1045: \"Access denied for user 'backup'@'localhost' (using "
        "password: YES)\" when trying to connect"}},
      {"empty lines and carriage returns left out", "a\r\n\n\nb", "", {"a", "b"}},
      {"the last twenty lines", many, "", lastTwenty},
      {"the password masked",
       "bad s'e cr;et here, s'e cr;et\n",
       "s'e cr;et",
       {"bad ******** here, ********"}},
      {"as the option file writes it",
       "value \"a\\\\b\\\"c\" and a\\b\"c\n",
       "a\\b\"c",
       {"value \"********\" and ********"}},
      {"a password of one letter", "error\n", "r", {"e****************o********"}},
      {"a password the mask holds", "x*y\n", "*", {"x********y"}},
      {"escaped for the terminal", "\x1b[2Jcleared \\ \xff\n", "", {"\\x1b[2Jcleared \\\\ \\xff"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DumpErrorLines(c.errorOutput, c.password), c.lines) << c.name;
  }
}

}  // namespace
}  // namespace driver
