// The line of a streamed dump: its text, when it is rewritten, and the blanks that erase it, on a
// scripted clock; and that it stays off a standard output that is no terminal.
#include "driver/dump_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/stdout_capture.h"
#include "tests/support/text.h"

namespace driver {
namespace {

using namespace std::chrono_literals;
using test_support::Visible;

TEST(DumpMeterLine, BytesAndRate) {
  struct Case {
    std::int64_t bytes;
    std::chrono::nanoseconds elapsed;
    const char* want;
  } cases[] = {
      {0, 0ns, "\r0 bytes reçus"},
      {512, 0ns, "\r512 bytes reçus"},
      {512, 1s, "\r512 bytes reçus, 512.0 B/s"},
      {999, 1s, "\r999 bytes reçus, 999.0 B/s"},
      {1000, 1s, "\r1000 bytes reçus, 1.0 kB/s"},
      {1500000, 1s, "\r1500000 bytes reçus, 1.5 MB/s"},
      {1500000, 2s, "\r1500000 bytes reçus, 750.0 kB/s"},
      {123456789, 250ms, "\r123456789 bytes reçus, 493.8 MB/s"},
      {5000000000, 2s, "\r5000000000 bytes reçus, 2.5 GB/s"},
      {5000000000000, 1s, "\r5000000000000 bytes reçus, 5000.0 GB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DumpMeterLine(c.bytes, c.elapsed), c.want)
        << c.bytes << " bytes in " << c.elapsed.count() << " ns";
  }
}

// A meter on a clock that the test moves, and what it printed.
struct Scripted {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> printed;
  DumpMeter meter{[this] { return now; },
                  [this](std::string_view text) { printed.emplace_back(text); }};
};

TEST(DumpMeter, RewritesAtTheFirstBytesThenAtMostEveryInterval) {
  struct Step {
    std::chrono::milliseconds after;  // since the previous step (the first: since the start)
    std::size_t bytes;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing arrives", {}, {}},
      {"one chunk", {{100ms, 4000}}, {"\r4000 bytes reçus, 40.0 kB/s"}},
      {"chunks within the interval are counted, not shown",
       {{100ms, 1000}, {100ms, 1000}, {100ms, 1000}, {49ms, 1000}},
       {"\r1000 bytes reçus, 10.0 kB/s"}},
      {"the interval after the last line shows the sum",
       {{100ms, 1000}, {100ms, 1000}, {150ms, 1000}, {250ms, 1000}},
       {"\r1000 bytes reçus, 10.0 kB/s", "\r3000 bytes reçus, 8.6 kB/s",
        "\r4000 bytes reçus, 6.7 kB/s"}},
      {"a chunk right at the start has no rate yet", {{0ms, 10}}, {"\r10 bytes reçus"}},
  };
  for (const Case& c : cases) {
    Scripted run;
    for (const Step& step : c.steps) {
      run.now += step.after;
      run.meter.Count(step.bytes);
    }
    EXPECT_EQ(run.printed, c.want) << c.what;
  }
}

TEST(DumpMeter, EraseBlanksTheWidestLine) {
  struct Case {
    const char* what;
    std::vector<std::size_t> chunks;  // one every interval
    std::string wantErase;            // what Erase printed
  } cases[] = {
      {"nothing was shown: nothing to erase", {}, ""},
      // "\r1000 bytes reçus, 4.0 kB/s": 26 columns, "ç" one of them.
      {"one line", {1000}, "\r" + std::string(26, ' ') + "\r"},
      // "\r12000 bytes reçus, 48.0 kB/s" first, "\r12000 bytes reçus, 9.6 kB/s" last.
      {"a narrower line after a wider one",
       {12000, 0, 0, 0, 0},
       "\r" + std::string(28, ' ') + "\r"},
  };
  for (const Case& c : cases) {
    Scripted run;
    for (std::size_t chunk : c.chunks) {
      run.now += kDumpMeterInterval;
      run.meter.Count(chunk);
    }
    std::size_t shown = run.printed.size();
    run.meter.Erase();
    std::string erased;
    for (std::size_t i = shown; i < run.printed.size(); ++i) erased += run.printed[i];
    EXPECT_EQ(Visible(erased), Visible(c.wantErase)) << c.what;
    // Erasing twice writes nothing more.
    run.meter.Erase();
    EXPECT_EQ(run.printed.size(), shown + (c.wantErase.empty() ? 0 : 1)) << c.what;
  }
}

// The tests' standard output is a file: the meter of standard output writes nothing on it.
TEST(DumpMeter, SilentWhenStandardOutputIsNoTerminal) {
  std::string printed = test_support::CaptureStdout([] {
    DumpMeter meter = DumpMeter::ForStdout();
    meter.Count(1000);
    meter.Erase();
  });
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace driver
