#include "platform/dotenv/dotenv.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

// The C library's per-name environment calls, counted while `countingEnvironmentCalls` is set:
// each walks the whole environment, so a loader that makes one per definition is quadratic.
namespace {
bool countingEnvironmentCalls = false;
int environmentCalls = 0;

// RTLD_NEXT searches the objects loaded after this one, so the lookup finds the C library's
// function. A plain call by name from a wrapper below would reach the wrapper itself and recurse
// without end.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

// Being defined in the test program, this takes the place of the C library's getenv for the whole
// process. The static pointer is looked up on the first call only, and the call is passed on
// whether or not it is counted.
extern "C" char* getenv(const char* name) {
  static auto next = Next<char* (*)(const char*)>("getenv");
  if (countingEnvironmentCalls) ++environmentCalls;
  return next(name);
}
extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
  static auto next = Next<int (*)(const char*, const char*, int)>("setenv");
  if (countingEnvironmentCalls) ++environmentCalls;
  return next(name, value, overwrite);
}
// The C library keeps the pointer given to putenv as part of the environment, so the caller's own
// `entry` must be passed on and not a copy of it.
extern "C" int putenv(char* entry) noexcept {
  static auto next = Next<int (*)(char*)>("putenv");
  if (countingEnvironmentCalls) ++environmentCalls;
  return next(entry);
}

namespace platform::dotenv {
namespace {

using Definitions = std::vector<Definition>;

using test_support::Visible;

// Parse keeps repeated definitions in file order ("A=1", "A=2" gives both), while a later $A sees
// the newest value. References look only at the file: $HOME gives an empty string although the
// process may have it set. Without braces, a name in these rows ends before a lower-case letter:
// with A=x, "$Ay" gives "xy", but "$AB" names AB and gives nothing, and "$a" stays as written.
TEST(DotenvParse, Definitions) {
  using namespace std::string_literals;
  struct Case {
    // A std::string and not a char pointer, so that a row with the `s` suffix can carry a NUL byte
    // in the middle.
    std::string text;
    Definitions want;
  } cases[] = {
      {"", {}},
      {"# only a comment\n\n   \n\t# another\n", {}},
      {"FOO=bar", {{"FOO", "bar"}}},
      {"FOO: bar\n", {{"FOO", "bar"}}},
      {"FOO \t= \tbar \t\n", {{"FOO", "bar"}}},
      {"  \xC2\xA0\xC2\x85 FOO=bar", {{"FOO", "bar"}}},
      {"FOO=\xC2\xA0 bar baz \xC2\xA0\n", {{"FOO", "bar baz"}}},
      {"export PATH_SSH=\"/home/me/.ssh/id key\"\n", {{"PATH_SSH", "/home/me/.ssh/id key"}}},
      {"export\t\xC2\xA0 FOO=1", {{"FOO", "1"}}},
      {"exportFOO=1\nexport=2\n", {{"exportFOO", "1"}, {"export", "2"}}},
      {"a.b_1=v\nCAF\xC3\x89=1\n", {{"a.b_1", "v"}, {"CAF\xC3\x89", "1"}}},
      // Trailing comments: a "#" after a blank, the last one on the line.
      {"SHEET_SELECT=Feuil1 # the sheet\n", {{"SHEET_SELECT", "Feuil1"}}},
      {"A=a #b #c\n", {{"A", "a #b"}}},
      {"A=a\t#b\nB=b\xC2\xA0#c\nC=c\xC2\x85#d\n", {{"A", "a"}, {"B", "b"}, {"C", "c"}}},
      {"A=a#b\nB=#b\nC=   #c\nD=x# y\n", {{"A", "a#b"}, {"B", "#b"}, {"C", "#c"}, {"D", "x# y"}}},
      {"A=\nB=\"\"\nC=''\nD=", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
      // Quotes.
      {"A='x $B \\n \\' y'", {{"A", "x $B \\n \\' y"}}},
      {"A=\"line 1\nline 2\"\n", {{"A", "line 1\nline 2"}}},
      {"A=\"a\\nb\\rc\\qd\\\\e\\\"f\"", {{"A", "a\nb\rcqd\\e\"f"}}},
      {"A=\"say \\\"hi\\\" \"", {{"A", "say \"hi\" "}}},
      {"A=\"x\\\"\"", {{"A", "x\\"}}},
      {"A=\"a\" B='b'\tC=c\n", {{"A", "a"}, {"B", "b"}, {"C", "c"}}},
      {"A=\"a\"# comment\nB='b' # comment\n", {{"A", "a"}, {"B", "b"}}},
      {"A=\"  # not a comment \"", {{"A", "  # not a comment "}}},
      // Line ends: CR LF pairs become LF; a lone CR is a blank inside the line.
      {"A=1\r\nB=\"x\r\ny\"\r\n", {{"A", "1"}, {"B", "x\ny"}}},
      {"A=1\r", {{"A", "1"}}},
      {"A=1\rB=2\n", {{"A", "1\rB=2"}}},
      // Expansion, from earlier definitions only.
      {"A=x\nB=$A-${A}\n", {{"A", "x"}, {"B", "x-x"}}},
      {"B=${A}\nA=x\n", {{"B", ""}, {"A", "x"}}},
      {"A=x\nB=\"[$A]\"\nC='[$A]'\n", {{"A", "x"}, {"B", "[x]"}, {"C", "[$A]"}}},
      {"A=x\nB=\\$A\nC=\"\\$A\"\n", {{"A", "x"}, {"B", "$A"}, {"C", "$A"}}},
      {"A=x\nB=$Ay\nC=$AB\nD=$A}z\n", {{"A", "x"}, {"B", "xy"}, {"C", ""}, {"D", "xz"}}},
      {"A=$ cost\nB=$\nC=$a\nD=$(whoami)\n",
       {{"A", "$ cost"}, {"B", "$"}, {"C", "$a"}, {"D", "$(whoami)"}}},
      {"A=1\nA=2\nB=$A\n", {{"A", "1"}, {"A", "2"}, {"B", "2"}}},
      {"A=$A$A\n", {{"A", ""}}},
      {"B=$HOME\n", {{"B", ""}}},
      // Bytes that are no UTF-8 pass through values; a NUL byte in a comment is harmless.
      {"A=\xFF\xFE\x80\n", {{"A", "\xFF\xFE\x80"}}},
      {"# a\0b\nA=1\n"s, {{"A", "1"}}},
  };
  for (const Case& c : cases) {
    Result<Definitions> got = Parse(c.text);
    // Stops the test on a failed parse, since `*got` below needs a value.
    ASSERT_TRUE(got) << "Parse(\"" << Visible(c.text) << "\"): " << got.error().Text();
    EXPECT_EQ(*got, c.want) << "Parse(\"" << Visible(c.text) << "\")";
  }
}

TEST(DotenvParse, Errors) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"\xEF\xBB\xBFPATH_SSH=key\n", "line 1: invalid character U+FEFF in variable name"},
      {"A=1\nB\n", "line 2: variable name without \"=\" or \":\""},
      {"A=1\nB", "line 2: variable name without \"=\" or \":\""},
      {"export FOO\n", "line 1: variable name without \"=\" or \":\""},
      {"A\r\n=1\n", "line 1: variable name without \"=\" or \":\""},
      {"A B=1\n", "line 1: invalid character \" \" in variable name"},
      {"A-B=1\n", "line 1: invalid character \"-\" in variable name"},
      {"A\xFF=1\n", "line 1: invalid character byte 0xFF in variable name"},
      {"A\x01=1\n", "line 1: invalid character U+0001 in variable name"},
      {"=1\n", "line 1: empty variable name"},
      {"export =1\n", "line 1: empty variable name"},
      {"A=\"x\" junk\n", "line 1: variable name without \"=\" or \":\""},
      {"A=1\nB=\"open\n\nC=2\n", "line 2: unterminated quoted value"},
      {"A='x", "line 1: unterminated quoted value"},
      {"A=\"a\\\"", "line 1: unterminated quoted value"},
      {"\n\nA=a\0b\n"s, "line 3: value of A holds a NUL byte"},
      {"A=\"\\\0\"\n"s, "line 1: value of A holds a NUL byte"},
      {"A\0=1\n"s, "line 1: invalid character U+0000 in variable name"},
  };
  for (const Case& c : cases) {
    Result<Definitions> got = Parse(c.text);
    ASSERT_FALSE(got) << "Parse(\"" << Visible(c.text) << "\") parsed";
    EXPECT_EQ(got.error().Text(), c.want) << "Parse(\"" << Visible(c.text) << "\")";
  }
}

// Three shapes of 8 MiB input: a long value with a long trailing comment, a name that never meets
// a separator, and a run of empty lines. No time is measured; a parser that rescans its input
// would show up as a test that hardly finishes.
TEST(DotenvParse, HugeInputStaysLinear) {
  const std::string huge(8 << 20, 'x');
  Result<Definitions> value = Parse("A=" + huge + " #" + huge + "\n");
  ASSERT_TRUE(value) << value.error().Text();
  EXPECT_EQ(*value, (Definitions{{"A", huge}}));

  Result<Definitions> name = Parse(huge);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().Text(), "line 1: variable name without \"=\" or \":\"");

  Result<Definitions> lines = Parse(std::string(8 << 20, '\n') + "A='");
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().Text(), "line 8388609: unterminated quoted value");
}

// Runs Load in a fresh directory holding `content` as .env (none when nullopt).
class DotenvLoad : public ::testing::Test {
 protected:
  // Remembers the old working directory before entering the new one, as TearDown needs it to get
  // back.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
  }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time `dir_` goes away.
  void TearDown() override { std::filesystem::current_path(previous_); }
  // Replaces any earlier .env. The unnamed stream closes at the end of the statement, so the
  // content is written out before Load opens the file; binary mode keeps CR and NUL bytes as
  // given.
  void WriteEnvFile(const std::string& content) {
    std::ofstream(".env", std::ios::binary) << content;
  }

 private:
  std::filesystem::path previous_;
  test_support::TempDir dir_{"dotenv_test"};
};

// Tells an unset name (nullopt) from one set to an empty string, which the loader treats
// differently. It goes through the counting getenv above, so call it only while counting is off.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST_F(DotenvLoad, SetsWhatTheEnvironmentLacks) {
  struct Var {
    const char* name;
    std::optional<std::string> value;
  };
  struct Case {
    const char* what;
    std::string content;
    std::vector<Var> before;  // set before loading (nullopt: unset)
    std::vector<Var> after;
  } cases[] = {
      {"file fills the unset names",
       "export PATH_SSH=\"/k/id\"\nSHEET_SELECT=Feuil1 # sheet\n",
       {{"PATH_SSH", std::nullopt}, {"SHEET_SELECT", std::nullopt}},
       {{"PATH_SSH", "/k/id"}, {"SHEET_SELECT", "Feuil1"}}},
      {"the environment wins, even when empty",
       "PATH_SSH_CONF=from-file\nPATH_SSH=from-file\nSHEET_SELECT=from-file\n",
       {{"PATH_SSH_CONF", "from-env"}, {"PATH_SSH", ""}, {"SHEET_SELECT", std::nullopt}},
       {{"PATH_SSH_CONF", "from-env"}, {"PATH_SSH", ""}, {"SHEET_SELECT", "from-file"}}},
      {"the last definition counts",
       "DOTENV_TWICE=1\nDOTENV_TWICE=2\n",
       {{"DOTENV_TWICE", std::nullopt}},
       {{"DOTENV_TWICE", "2"}}},
      {"names compare with letter case",
       "dotenv_case=lower\n",
       {{"DOTENV_CASE", "upper"}, {"dotenv_case", std::nullopt}},
       {{"DOTENV_CASE", "upper"}, {"dotenv_case", "lower"}}},
  };
  for (const Case& c : cases) {
    WriteEnvFile(c.content);
    // Both states are forced, because a name such as PATH_SSH may already be set in the
    // environment the test was started from.
    for (const Var& v : c.before) {
      if (v.value) {
        ::setenv(v.name, v.value->c_str(), 1);
      } else {
        ::unsetenv(v.name);
      }
    }
    Status loaded = Load();
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().Text();
    for (const Var& v : c.after) EXPECT_EQ(Env(v.name), v.value) << c.what << ": " << v.name;
    // `after` lists the same names as `before` in every case, so this clears all that the case
    // touched and the next one starts without it.
    for (const Var& v : c.after) ::unsetenv(v.name);
  }
}

TEST_F(DotenvLoad, FailsAndSetsNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> content;
    std::string want;
  } cases[] = {
      {"no file", std::nullopt, "open .env: no such file or directory"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "DOTENV_A=1\n",
       ".env: line 1: invalid character U+FEFF in variable name"},
      {"syntax error after a good line", "DOTENV_A=1\nDOTENV_B='open\n",
       ".env: line 2: unterminated quoted value"},
  };
  for (const Case& c : cases) {
    // Without this, a file left by an earlier row would hide the "no file" case; removing a file
    // that does not exist is no error.
    std::filesystem::remove(".env");
    if (c.content) WriteEnvFile(*c.content);
    ::unsetenv("DOTENV_A");
    Status loaded = Load();
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().Text(), c.want) << c.what;
    EXPECT_EQ(Env("DOTENV_A"), std::nullopt) << c.what;
  }
  // Goes one level down because the last row left a regular file named .env here, where a
  // directory of that name could not be created. Opening a directory for reading succeeds and only
  // the read fails, hence "read" and not "open" in the message.
  std::filesystem::create_directory("dir");
  std::filesystem::current_path("dir");
  std::filesystem::create_directory(".env");
  Status loaded = Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text(), "read .env: is a directory");
  std::filesystem::current_path("..");
}

// An environment that records how Load uses it.
class RecordingEnvironment final : public Environment {
 public:
  explicit RecordingEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  // The views point into `entries_`, so they hold only while this object lives and that vector
  // stays unchanged. Add therefore collects into `added` and leaves `entries_` alone.
  std::vector<std::string_view> Entries() const override {
    ++walks;
    return {entries_.begin(), entries_.end()};
  }
  Status Add(std::vector<std::string> entries) override {
    // Counted apart from the entries, so that a call with an empty list would still be noticed.
    ++adds;
    added.insert(added.end(), entries.begin(), entries.end());
    return {};
  }
  // Mutable because Entries is const.
  mutable int walks = 0;
  int adds = 0;
  std::vector<std::string> added;

 private:
  std::vector<std::string> entries_;
};

// Load walks the environment once and adds to it once, whatever the number of definitions.
TEST_F(DotenvLoad, OneWalkAndOneAdditionOfTheEnvironment) {
  constexpr int kMany = 80000;
  std::string manyFile;
  std::vector<std::string> manyHeld;
  std::vector<std::string> manyAdded;
  // Even numbers are held by the environment and odd ones are not: V0 keeps "env", V1 must be
  // added as "file1". That leaves 40000 additions, in file order.
  for (int i = 0; i < kMany; ++i) {
    const std::string name = "V" + std::to_string(i);
    manyFile += name + "=file" + std::to_string(i) + "\n";
    if (i % 2 == 0) {
      manyHeld.push_back(name + "=env");
    } else {
      manyAdded.push_back(name + "=file" + std::to_string(i));
    }
  }
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> held;
    // Compared in order as well as in content: "A=1", "B=2", "A=3" must arrive as "A=3", "B=2".
    std::vector<std::string> wantAdded;
    // 0 when every name is held: Load must then skip Add altogether, not call it with nothing.
    int wantAdds;
  } cases[] = {
      {"nothing held", "A=1\nB=$A$A\n", {}, {"A=1", "B=11"}, 1},
      {"held names win, even empty", "A=1\nB=2\nC=3\n", {"A=", "C=env", "OTHER=x"}, {"B=2"}, 1},
      {"the last definition counts, in the place of the first",
       "A=1\nB=2\nA=3\n",
       {},
       {"A=3", "B=2"},
       1},
      {"names compare exactly", "a=1\nA.B=2\n", {"A=x", "A.=y"}, {"a=1", "A.B=2"}, 1},
      {"an entry without \"=\" holds no name", "A=1\n", {"A"}, {"A=1"}, 1},
      {"every name held", "A=1\n", {"A=0"}, {}, 0},
      {"80000 definitions, every other one held", manyFile, manyHeld, manyAdded, 1},
  };
  for (const Case& c : cases) {
    WriteEnvFile(c.content);
    // A new object for each case, so the counters start from zero.
    RecordingEnvironment environment(c.held);
    Status loaded = Load(environment);
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().Text();
    EXPECT_EQ(environment.walks, 1) << c.what;
    EXPECT_EQ(environment.adds, c.wantAdds) << c.what;
    EXPECT_EQ(environment.added, c.wantAdded) << c.what;
  }
}

// The process environment takes many definitions without a per-name call of the C library, and
// getenv and setenv see them afterwards.
TEST_F(DotenvLoad, ProcessEnvironmentTakesManyDefinitionsAtOnce) {
  struct Case {
    const char* what;
    int definitions;
  } cases[] = {{"one definition", 1}, {"5000 definitions", 5000}};
  for (const Case& c : cases) {
    std::string content;
    for (int i = 0; i < c.definitions; ++i) {
      content += "DOTENV_MANY_" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    }
    WriteEnvFile(content + "DOTENV_HELD=file\n");
    ::setenv("DOTENV_HELD", "env", 1);
    environmentCalls = 0;
    // Counting covers Load alone. The setenv before it and the Env calls after it use the same
    // wrappers and would spoil the expected 0.
    countingEnvironmentCalls = true;
    Status loaded = Load();
    countingEnvironmentCalls = false;
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().Text();
    EXPECT_EQ(environmentCalls, 0) << c.what;
    EXPECT_EQ(Env("DOTENV_HELD"), "env") << c.what;
    // Runs after counting has stopped. ASSERT ends the test at the first wrong name instead of
    // reporting up to 5000 of them.
    for (int i = 0; i < c.definitions; ++i) {
      const std::string name = "DOTENV_MANY_" + std::to_string(i);
      ASSERT_EQ(Env(name.c_str()), "v" + std::to_string(i)) << c.what << ": " << name;
    }
    // The environment stays the C library's to change.
    ASSERT_EQ(::setenv("DOTENV_MANY_0", "changed", 1), 0) << c.what;
    EXPECT_EQ(Env("DOTENV_MANY_0"), "changed") << c.what;
    // The second case defines DOTENV_MANY_0 again. Left at "changed", it would win over the file
    // and the check for "v0" would fail.
    for (int i = 0; i < c.definitions; ++i) {
      ::unsetenv(("DOTENV_MANY_" + std::to_string(i)).c_str());
    }
    ::unsetenv("DOTENV_HELD");
    // Shows that unsetenv, too, can remove an entry that Load added.
    EXPECT_EQ(Env("DOTENV_MANY_0"), std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace platform::dotenv
