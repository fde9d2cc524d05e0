/*
 * Drives ProgressReader over a scripted source and a clock set by hand, and checks which reads
 * print a progress line and what the line says. A case is a list of steps: the loop sets the
 * clock, reads once through the wrapper, then compares the result handed back and the line
 * printed. Time and output go through callbacks bound to locals of the test, so nothing sleeps.
 * The steps of a case share one reporter and must run in order, because the byte count and the
 * time of the last line carry over from read to read.
 */
#include "download/progress_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace simply_ssh {
namespace {

using platform::Error;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// Hands out scripted results, filling the buffer with 'x'.
class ScriptedReader final : public Reader {
 public:
  // The script must hold a result for each Read to come, since front() and pop_front() need a
  // deque that is not empty.
  explicit ScriptedReader(std::deque<ReadResult> results) : results_(std::move(results)) {}
  ReadResult Read(std::span<std::byte> buffer) override {
    ReadResult next = results_.front();
    results_.pop_front();
    // Filling stops at the shorter of count and buffer; the count returned is the scripted one
    // either way.
    for (std::size_t i = 0; i < next.Count() && i < buffer.size(); ++i) buffer[i] = std::byte{'x'};
    return next;
  }

 private:
  std::deque<ReadResult> results_;
};

struct Step {
  nanoseconds at;       // clock reading after the wrapped read, from creation
  ReadResult source;    // what the wrapped source returns
  std::string printed;  // the line printed for this read, "" for none
};

struct Case {
  const char* name;
  std::int64_t totalSize;
  std::vector<Step> steps;
};

constexpr nanoseconds ms(long long n) { return std::chrono::milliseconds(n); }
ReadResult More(std::size_t n) { return ReadResult::More(n); }
ReadResult End(std::size_t n) { return ReadResult::EndOfFile(n); }
ReadResult Failed(std::size_t n) { return ReadResult::Failure(n, Error("connection lost")); }

// A line is due on the first read, at the end of the file, or when more than 500 ms have passed
// since the last line. In the second case 500 ms prints nothing and one nanosecond more prints
// 30.00%, which includes the 100 bytes of the silent read. In the third, 800 is past 0 + 500, 1200
// is short of 800 + 500, and 1301 is past it.
TEST(ProgressReader, Lines) {
  const Case cases[] = {
      {"first read prints at once", 1000, {{nanoseconds(3000), More(10), "\r1.00% téléchargé..."}}},
      {"exactly 500 ms after prints nothing",
       1000,
       {{ms(0), More(100), "\r10.00% téléchargé..."},
        {ms(500), More(100), ""},
        {ms(500) + nanoseconds(1), More(100), "\r30.00% téléchargé..."}}},
      {"500 ms is measured from the last line, not the last read",
       1000,
       {{ms(0), More(1), "\r0.10% téléchargé..."},
        {ms(400), More(1), ""},
        {ms(800), More(1), "\r0.30% téléchargé..."},
        {ms(1200), More(1), ""},
        {ms(1301), More(1), "\r0.50% téléchargé..."}}},
      {"reads within half a second print only the first and the end",
       1000,
       {{ms(0), More(250), "\r25.00% téléchargé..."},
        {ms(100), More(250), ""},
        {ms(200), More(250), ""},
        {ms(300), End(250), "\r100.00% téléchargé..."}}},
      {"the end alone repeats the count, right after another line",
       1000,
       {{ms(0), More(500), "\r50.00% téléchargé..."},
        {ms(600), More(500), "\r100.00% téléchargé..."},
        {ms(601), End(0), "\r100.00% téléchargé..."}}},
      {"rounding to two decimals",
       3,
       {{ms(0), More(2), "\r66.67% téléchargé..."}, {ms(1), End(1), "\r100.00% téléchargé..."}}},
      {"a third", 1000, {{ms(0), More(333), "\r33.30% téléchargé..."}}},
      {"more than announced goes past 100",
       100,
       {{ms(0), More(100), "\r100.00% téléchargé..."},
        {ms(1), End(50), "\r150.00% téléchargé..."}}},
      {"no total: byte counts",
       0,
       {{ms(0), More(32768), "\r32768 bytes téléchargés..."},
        {ms(10), More(32768), ""},
        {ms(20), End(7), "\r65543 bytes téléchargés..."}}},
      {"negative total: byte counts", -5, {{ms(0), More(1), "\r1 bytes téléchargés..."}}},
      {"empty file shows 0", 0, {{ms(0), End(0), "\r0 bytes téléchargés..."}}},
      {"a failure is no reason to print",
       1000,
       {{ms(0), More(10), "\r1.00% téléchargé..."}, {ms(100), Failed(5), ""}}},
      {"a failure after half a second prints, with its bytes counted",
       1000,
       {{ms(0), More(10), "\r1.00% téléchargé..."}, {ms(501), Failed(5), "\r1.50% téléchargé..."}}},
      {"a failing first read still prints", 0, {{ms(0), Failed(0), "\r0 bytes téléchargés..."}}},
  };
  for (const Case& c : cases) {
    std::deque<ReadResult> script;
    for (const Step& step : c.steps) script.push_back(step.source);
    ScriptedReader source(script);
    // Steps are offsets from this arbitrary point, so the expected lines depend on differences
    // between clock readings and not on the clock's own zero.
    const Clock::time_point start{std::chrono::hours(1000)};
    nanoseconds now{0};
    std::vector<std::string> printed;
    // The callbacks refer to start, now and printed, which are declared first and so outlive the
    // reporter.
    ProgressReader reporter(
        source, c.totalSize, [&] { return start + now; },
        [&](std::string_view line) { printed.emplace_back(line); });
    std::byte buffer[32768];
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      now = step.at;
      std::size_t before = printed.size();
      ReadResult got = reporter.Read(buffer);
      EXPECT_EQ(got, step.source) << c.name << ", read " << i << ": the source's result unchanged";
      std::string line = printed.size() > before ? printed.back() : "";
      EXPECT_EQ(line, step.printed) << c.name << ", read " << i;
      // A line written in pieces, say the "\r" apart from the rest, would add two entries and fail
      // here.
      EXPECT_LE(printed.size(), before + 1) << c.name << ", read " << i << ": one write per line";
    }
  }
}

TEST(ProgressReader, NothingAtCreation) {
  // An empty script is enough, because this test makes no read.
  ScriptedReader source({});
  int prints = 0;
  ProgressReader reporter(
      source, 10, [] { return Clock::now(); }, [&](std::string_view) { ++prints; });
  EXPECT_EQ(prints, 0);
  EXPECT_EQ(reporter.BytesRead(), 0);
}

}  // namespace
}  // namespace simply_ssh
