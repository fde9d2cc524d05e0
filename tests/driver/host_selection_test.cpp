#include "driver/host_selection.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/host_file_dir.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/text.h"

namespace driver {
namespace {

using namespace std::string_literals;
using platform::picklist::Picked;
using simply_ssh::hostConnection;

using test_support::kThreeHosts;
using test_support::StdoutCapture;

using test_support::Visible;

TEST(HostLabel, CodePointThenAlias) {
  struct Case {
    std::uint64_t id;
    std::string want;
  } cases[] = {
      {0, "\0 web1"s},
      {1, "\x01 web1"},
      {65, "A web1"},
      {0x7F, "\x7F web1"},
      {0x80, "\xC2\x80 web1"},
      {0x7FF, "\xDF\xBF web1"},
      {0x800, "\xE0\xA0\x80 web1"},
      {0xD7FF, "\xED\x9F\xBF web1"},
      {0xD800, "\xEF\xBF\xBD web1"},
      {0xDFFF, "\xEF\xBF\xBD web1"},
      {0xE000, "\xEE\x80\x80 web1"},
      {0xFFFF, "\xEF\xBF\xBF web1"},
      {0x10000, "\xF0\x90\x80\x80 web1"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF web1"},
      {0x110000, "\xEF\xBF\xBD web1"},
      {UINT64_MAX, "\xEF\xBF\xBD web1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Visible(HostLabel(c.id, "web1")), Visible(c.want)) << "HostLabel(" << c.id << ")";
  }
}

TEST(RecordLine, DefaultRecordForm) {
  struct Case {
    hostConnection record;
    const char* want;
  } cases[] = {
      {{0, "web1", "192.0.2.10", "22", "deploy"}, "{0 web1 192.0.2.10 22 deploy}"},
      {{18446744073709551615u, "a", "", "", ""}, "{18446744073709551615 a   }"},
      // Control bytes of the host file are shown as \xHH, never sent to the terminal raw.
      {{1, "web\x1b]0;PWNED\x07", "h\x1b[2J",
        "2\x9b"
        "2",
        "u\\\x7f"},
       "{1 web\\x1b]0;PWNED\\x07 h\\x1b[2J 2\\x9b2 u\\\\\\x7f}"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordLine(c.record), c.want) << c.want;
}

// One call of the flow, as it saw it.
struct FlowCall {
  std::string record;
  std::string choice;
  std::size_t index;
  bool operator==(const FlowCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FlowCall& call) {
  return out << call.record << " '" << Visible(call.choice) << "' " << call.index;
}

struct Observed {
  std::string printed;
  std::string prompt;
  std::vector<std::string> entries;
  std::vector<FlowCall> calls;
  bool ok = false;  // what RunHostSelection returned
};

// Runs host selection on `hostFile` with a pick that returns `picked` and a flow whose call number
// i (from 0) returns outcomes[i], or goes on when there is none.
Observed RunWith(const std::string& hostFile, const platform::picklist::Picked& picked,
                 const std::vector<FlowOutcome>& outcomes) {
  Observed run;
  Settings settings;
  settings.pathConfigSsh = hostFile;
  settings.pathSsh = "key";
  PickFunction pick = [&](std::string_view prompt, const std::vector<std::string>& entries) {
    run.prompt = prompt;
    run.entries = entries;
    return picked;
  };
  FlowFunction flow = [&](const Settings& given, const hostConnection& record,
                          const std::string& choice, std::size_t index) {
    EXPECT_EQ(given.pathSsh, "key");
    run.calls.push_back({RecordLine(record), choice, index});
    return run.calls.size() <= outcomes.size() ? outcomes[run.calls.size() - 1] : FlowOutcome{};
  };
  StdoutCapture capture;
  run.ok = RunHostSelection(settings, pick, flow);
  run.printed = capture.Finish();
  return run;
}

const FlowOutcome kEnd{.endProgram = true, .failed = false};
const FlowOutcome kFailed{.endProgram = false, .failed = true};
const FlowOutcome kEndFailed{.endProgram = true, .failed = true};

class HostSelectionTest : public test_support::HostFileDir {};

const std::string kThreeRecordLines =
    "{0 web1 192.0.2.10 22 deploy}\n{1 web2 192.0.2.11 2222 admin}\n{2 db db.example.org  root}\n";

TEST_F(HostSelectionTest, WalksTheRecordsOfTheChosenId) {
  struct Case {
    const char* what;
    std::string hostFile;
    platform::picklist::Choice picked;
    std::vector<FlowOutcome> outcomes;
    std::vector<std::string> entries;
    std::vector<FlowCall> calls;
    std::string printed;
    bool ok;
  } cases[] = {
      {"second of three hosts",
       kThreeHosts,
       {"\x01 web2", 1},
       {},
       {"\0 web1"s, "\x01 web2", "\x02 db"},
       {{"{1 web2 192.0.2.11 2222 admin}", "\x01 web2", 1}},
       kThreeRecordLines + "You have selected: '\x01 web2', which is the index 1\n",
       true},
      {"first host: the label starts with a NUL byte",
       kThreeHosts,
       {"\0 web1"s, 0},
       {},
       {"\0 web1"s, "\x01 web2", "\x02 db"},
       {{"{0 web1 192.0.2.10 22 deploy}", "\0 web1"s, 0}},
       kThreeRecordLines + "You have selected: '\0 web1', which is the index 0\n"s,
       true},
      {"two records share the Id: both served, in order",
       "Host a\nHost b\nUser ub\nHost c\nUser uc\n",
       {"\0 a"s, 0},
       {},
       {"\0 a"s, "\0 b"s, "\x01 c"},
       {{"{0 a   }", "\0 a"s, 0}, {"{0 b   ub}", "\0 a"s, 0}},
       "{0 a   }\n{0 b   ub}\n{1 c   uc}\nYou have selected: '\0 a', which is the index 0\n"s,
       true},
      {"no record carries the Id",
       "User top\nHost a\nUser u\n",
       {"\x01 a", 0},
       {},
       {"\x01 a"},
       {},
       "{1 a   u}\nYou have selected: '\x01 a', which is the index 0\n",
       true},
      {"the flow ends the program: no further flow, no final line",
       "Host a\nHost b\nUser ub\n",
       {"\0 a"s, 0},
       {kEnd},
       {"\0 a"s, "\0 b"s},
       {{"{0 a   }", "\0 a"s, 0}},
       "{0 a   }\n{0 b   ub}\n",
       true},
      {"a failed flow: the walk goes on, the run has failed",
       "Host a\nHost b\nUser ub\n",
       {"\0 a"s, 0},
       {kFailed, {}},
       {"\0 a"s, "\0 b"s},
       {{"{0 a   }", "\0 a"s, 0}, {"{0 b   ub}", "\0 a"s, 0}},
       "{0 a   }\n{0 b   ub}\nYou have selected: '\0 a', which is the index 0\n"s,
       false},
      {"a failed flow, then one that ends the program",
       "Host a\nHost b\nHost c\nUser uc\n",
       {"\0 a"s, 0},
       {kFailed, kEnd},
       {"\0 a"s, "\0 b"s, "\0 c"s},
       {{"{0 a   }", "\0 a"s, 0}, {"{0 b   }", "\0 a"s, 0}},
       "{0 a   }\n{0 b   }\n{0 c   uc}\n"s,
       false},
      {"control bytes in the alias: the final line keeps the label's leading character only",
       "Host w\x1b]0;PWNED\x07\nUser u\nHost \x01\x1b[2J\nUser v\n",
       {"\x01 \x01\x1b[2J", 1},
       {},
       {"\0 w\x1b]0;PWNED\x07"s, "\x01 \x01\x1b[2J"},
       {{"{1 \\x01\\x1b[2J   v}", "\x01 \x01\x1b[2J", 1}},
       "{0 w\\x1b]0;PWNED\\x07   u}\n{1 \\x01\\x1b[2J   v}\n"
       "You have selected: '\x01 \\x01\\x1b[2J', which is the index 1\n",
       true},
      {"a flow that ends the program as failed",
       "Host a\nHost b\nUser ub\n",
       {"\0 a"s, 0},
       {kEndFailed},
       {"\0 a"s, "\0 b"s},
       {{"{0 a   }", "\0 a"s, 0}},
       "{0 a   }\n{0 b   ub}\n",
       false},
  };
  for (const Case& c : cases) {
    Observed run = RunWith(Write(c.hostFile), c.picked, c.outcomes);
    EXPECT_EQ(run.prompt, "Sélectionner un vhost de connection?\nChoix:") << c.what;
    EXPECT_EQ(run.entries, c.entries) << c.what;
    EXPECT_EQ(run.calls, c.calls) << c.what;
    EXPECT_EQ(Visible(run.printed), Visible(c.printed)) << c.what;
    EXPECT_EQ(run.ok, c.ok) << c.what;
  }
}

TEST_F(HostSelectionTest, NothingChosen) {
  struct Case {
    const char* what;
    std::string hostFile;  // empty: no file
    Picked picked;
    std::string printed;
    bool ok;
  } cases[] = {
      {"cancelled", kThreeHosts, Picked::Cancelled(),
       kThreeRecordLines + "You didn't select anything! no choice selected\n", true},
      {"host file missing", "", Picked::NothingToChoose(),
       "Error reading file: open " + dir_ +
           "/missing: no such file or directory\n"
           "You didn't select anything! no choices to choose from\n",
       true},
      // Run from cron: no terminal to show the menu on.
      {"no terminal", kThreeHosts,
       Picked::Failed(platform::Error(
           "failed to initialize screen: open /dev/tty: no such device or address")),
       kThreeRecordLines +
           "You didn't select anything! failed to initialize screen: open /dev/tty: no such "
           "device or address\n",
       false},
      {"terminal type unknown", kThreeHosts,
       Picked::Failed(platform::Error("failed to create new screen: TERM is not set")),
       kThreeRecordLines +
           "You didn't select anything! failed to create new screen: TERM is not set\n",
       false},
  };
  for (const Case& c : cases) {
    std::string path = c.hostFile.empty() ? dir_ + "/missing" : Write(c.hostFile);
    Observed run = RunWith(path, c.picked, {});
    EXPECT_EQ(run.calls, std::vector<FlowCall>{}) << c.what;
    EXPECT_EQ(run.printed, c.printed) << c.what;
    EXPECT_EQ(run.ok, c.ok) << c.what;
  }
}

}  // namespace
}  // namespace driver
