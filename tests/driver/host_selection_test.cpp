#include "driver/host_selection.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/host_file_dir.h"
#include "tests/support/stdout_capture.h"

namespace driver {
namespace {

using namespace std::string_literals;
using simply_ssh::hostConnection;

using test_support::kThreeHosts;
using test_support::StdoutCapture;

std::string Visible(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return shown;
}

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
};

// Runs host selection on `hostFile` with a pick that returns `picked` and a flow that returns
// kEndProgram on its call number `endOnCall` (0: never).
Observed RunWith(const std::string& hostFile, platform::Result<platform::picklist::Choice> picked,
                 std::size_t endOnCall) {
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
    return run.calls.size() == endOnCall ? FlowOutcome::kEndProgram : FlowOutcome::kContinue;
  };
  StdoutCapture capture;
  RunHostSelection(settings, pick, flow);
  run.printed = capture.Finish();
  return run;
}

class HostSelectionTest : public test_support::HostFileDir {};

const std::string kThreeRecordLines =
    "{0 web1 192.0.2.10 22 deploy}\n{1 web2 192.0.2.11 2222 admin}\n{2 db db.example.org  root}\n";

TEST_F(HostSelectionTest, WalksTheRecordsOfTheChosenId) {
  struct Case {
    const char* what;
    std::string hostFile;
    platform::picklist::Choice picked;
    std::size_t endOnCall;
    std::vector<std::string> entries;
    std::vector<FlowCall> calls;
    std::string printed;
  } cases[] = {
      {"second of three hosts",
       kThreeHosts,
       {"\x01 web2", 1},
       0,
       {"\0 web1"s, "\x01 web2", "\x02 db"},
       {{"{1 web2 192.0.2.11 2222 admin}", "\x01 web2", 1}},
       kThreeRecordLines + "You have selected: '\x01 web2', which is the index 1\n"},
      {"first host: the label starts with a NUL byte",
       kThreeHosts,
       {"\0 web1"s, 0},
       0,
       {"\0 web1"s, "\x01 web2", "\x02 db"},
       {{"{0 web1 192.0.2.10 22 deploy}", "\0 web1"s, 0}},
       kThreeRecordLines + "You have selected: '\0 web1', which is the index 0\n"s},
      {"two records share the Id: both served, in order",
       "Host a\nHost b\nUser ub\nHost c\nUser uc\n",
       {"\0 a"s, 0},
       0,
       {"\0 a"s, "\0 b"s, "\x01 c"},
       {{"{0 a   }", "\0 a"s, 0}, {"{0 b   ub}", "\0 a"s, 0}},
       "{0 a   }\n{0 b   ub}\n{1 c   uc}\nYou have selected: '\0 a', which is the index 0\n"s},
      {"no record carries the Id",
       "User top\nHost a\nUser u\n",
       {"\x01 a", 0},
       0,
       {"\x01 a"},
       {},
       "{1 a   u}\nYou have selected: '\x01 a', which is the index 0\n"},
      {"the flow ends the program: no further flow, no final line",
       "Host a\nHost b\nUser ub\n",
       {"\0 a"s, 0},
       1,
       {"\0 a"s, "\0 b"s},
       {{"{0 a   }", "\0 a"s, 0}},
       "{0 a   }\n{0 b   ub}\n"},
  };
  for (const Case& c : cases) {
    Observed run = RunWith(Write(c.hostFile), c.picked, c.endOnCall);
    EXPECT_EQ(run.prompt, "Sélectionner un vhost de connection?\nChoix:") << c.what;
    EXPECT_EQ(run.entries, c.entries) << c.what;
    EXPECT_EQ(run.calls, c.calls) << c.what;
    EXPECT_EQ(Visible(run.printed), Visible(c.printed)) << c.what;
  }
}

TEST_F(HostSelectionTest, NothingChosen) {
  struct Case {
    const char* what;
    std::string hostFile;  // empty: no file
    std::string error;
    std::string printed;
  } cases[] = {
      {"cancelled", kThreeHosts, "no choice selected",
       kThreeRecordLines + "You didn't select anything! no choice selected\n"},
      {"host file missing", "", "no choices to choose from",
       "Error reading file: open " + dir_ +
           "/missing: no such file or directory\n"
           "You didn't select anything! no choices to choose from\n"},
  };
  for (const Case& c : cases) {
    std::string path = c.hostFile.empty() ? dir_ + "/missing" : Write(c.hostFile);
    Observed run = RunWith(path, platform::Fail(c.error), 0);
    EXPECT_EQ(run.calls, std::vector<FlowCall>{}) << c.what;
    EXPECT_EQ(run.printed, c.printed) << c.what;
  }
}

}  // namespace
}  // namespace driver
