// The command line as getopt_long reads it: the modes and their values, and the one-line error of
// every way a command line goes wrong.
#include "driver/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace driver {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stand
// in the namespace of Arguments and outside the unnamed one. The mode is shown as its number.
void PrintTo(const Arguments& arguments, std::ostream* out) {
  *out << "{mode " << static_cast<int>(arguments.mode) << ", host '" << arguments.host << "', job '"
       << arguments.job << "'}";
}

namespace {

using Mode = Arguments::Mode;

// ParseArguments over "sitepull" and `words`, on copies that getopt_long may reorder.
platform::Result<Arguments> Parse(const std::vector<std::string>& words) {
  // getopt_long skips element 0 as the program's name, so the words under test start at 1.
  std::vector<std::string> copies = {"sitepull"};
  copies.insert(copies.end(), words.begin(), words.end());
  // The pointers are taken after the last insertion, since a vector that grows would move its
  // strings and leave them dangling. The closing null mirrors what main receives and is not
  // counted in argc.
  std::vector<char*> argv;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  return ParseArguments(static_cast<int>(copies.size()), argv.data());
}

// Brackets keep empty words visible in a failure message: "--host" and "" give "[--host][]".
std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += "[" + word + "]";
  return joined;
}

// The wanted value covers all three fields, which shows what a winning mode leaves in place:
// "--help --host web1" gives kHelp with host web1, and the missing job is no error there. An
// option that needs a value takes the next word even if it starts with a dash, and the last of two
// --host options counts.
TEST(ParseArguments, Modes) {
  struct Case {
    std::vector<std::string> words;
    Arguments want;
  } cases[] = {
      {{}, {Mode::kMenus, "", ""}},
      {{"--help"}, {Mode::kHelp, "", ""}},
      {{"-h"}, {Mode::kHelp, "", ""}},
      {{"--version"}, {Mode::kVersion, "", ""}},
      {{"-V"}, {Mode::kVersion, "", ""}},
      {{"--host", "web1", "--job", "sql"}, {Mode::kUnattended, "web1", "sql"}},
      {{"--job", "site", "--host", "web1"}, {Mode::kUnattended, "web1", "site"}},
      {{"-H", "web1", "-j", "site"}, {Mode::kUnattended, "web1", "site"}},
      {{"-Hweb1", "-jsql"}, {Mode::kUnattended, "web1", "sql"}},
      {{"--host=web1", "--job=sql"}, {Mode::kUnattended, "web1", "sql"}},
      // Unique abbreviations of the long options, as getopt_long takes them.
      {{"--ho", "web1", "--jo", "sql"}, {Mode::kUnattended, "web1", "sql"}},
      {{"--vers"}, {Mode::kVersion, "", ""}},
      // Values are taken as they are: the job's name is checked where it runs.
      {{"--host", "", "--job", "nightly"}, {Mode::kUnattended, "", "nightly"}},
      {{"--host", "-j", "--job", "sql"}, {Mode::kUnattended, "-j", "sql"}},
      {{"--host", "a", "--host", "b", "--job", "sql"}, {Mode::kUnattended, "b", "sql"}},
      // --help wins over everything else, then --version.
      {{"--version", "--help"}, {Mode::kHelp, "", ""}},
      {{"--host", "web1", "--job", "sql", "-V"}, {Mode::kVersion, "web1", "sql"}},
      {{"-hV"}, {Mode::kHelp, "", ""}},
      {{"--help", "--host", "web1"}, {Mode::kHelp, "web1", ""}},
  };
  for (const Case& c : cases) {
    platform::Result<Arguments> parsed = Parse(c.words);
    // ASSERT leaves the test at the first case that fails to parse, because the next line
    // dereferences the result.
    ASSERT_TRUE(parsed) << Joined(c.words) << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.want) << Joined(c.words);
  }
}

// Messages name the option as it was typed: "--ho" is a unique prefix of --host and is reported as
// "--ho", while "--h" fits both --help and --host and is ambiguous. After "--" a word such as
// "--help" is a plain argument. The pairing of --host with --job comes on top of what getopt_long
// checks.
TEST(ParseArguments, Errors) {
  struct Case {
    std::vector<std::string> words;
    const char* want;
  } cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--bogus=1"}, "unrecognized option '--bogus'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-Vx"}, "invalid option -- 'x'"},
      {{"--version", "-xV"}, "invalid option -- 'x'"},
      {{"--host"}, "option '--host' requires an argument"},
      {{"--job", "sql", "--ho"}, "option '--ho' requires an argument"},
      {{"-H"}, "option requires an argument -- 'H'"},
      {{"--host", "web1", "-j"}, "option requires an argument -- 'j'"},
      {{"--help=yes"}, "option '--help' doesn't allow an argument"},
      {{"--version=2"}, "option '--version' doesn't allow an argument"},
      {{"--h"}, "option '--h' is ambiguous"},
      {{"web1"}, "unexpected argument 'web1'"},
      {{"--host", "web1", "--job", "sql", "extra"}, "unexpected argument 'extra'"},
      {{"--", "--help"}, "unexpected argument '--help'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--host", "web1"}, "--host needs --job sql|site"},
      {{"--job", "sql"}, "--job needs --host ALIAS"},
      // An error wins over --help.
      {{"--help", "--bogus"}, "unrecognized option '--bogus'"},
  };
  for (const Case& c : cases) {
    platform::Result<Arguments> parsed = Parse(c.words);
    ASSERT_FALSE(parsed) << Joined(c.words);
    EXPECT_EQ(parsed.error().Text(), c.want) << Joined(c.words);
  }
}

// getopt_long keeps its place in globals: a parse after a failed one starts afresh.
TEST(ParseArguments, EachCallStartsAfresh) {
  // The failed parse leaves getopt_long's index past the first word. Carried over, it would make
  // the next parse begin at "web1" and miss -H.
  ASSERT_FALSE(Parse({"-Vx"}));
  platform::Result<Arguments> parsed = Parse({"-H", "web1", "-j", "sql"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, (Arguments{Mode::kUnattended, "web1", "sql"}));
}

TEST(UsageText, NamesEveryOptionAndBothJobs) {
  std::string usage = UsageText();
  // Spaces around the job names make them match as words, so the "site" in "sitepull" does not
  // count.
  for (const char* word : {"Usage: sitepull\n", "-H, --host ALIAS", "-j, --job JOB", "-h, --help",
                           "-V, --version", " sql ", " site ", "2 bad arguments"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace driver
