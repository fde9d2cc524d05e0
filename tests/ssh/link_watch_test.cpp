// The keepalive rule on given moments, and the time limits as the error texts name them.
#include "ssh/link_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace simply_ssh {
namespace {

using std::chrono::milliseconds;
using Step = AliveTimer::Step;

TEST(AliveTimer, SendsKeepalivesAndGivesUp) {
  struct Moment {
    long at;                 // milliseconds after the start
    std::uint64_t received;  // what the server has sent so far
    Step step;
    long until;  // for a wait: until when, in milliseconds after the start
  };
  struct Case {
    const char* name;
    std::vector<Moment> moments;
  } cases[] = {
      {"silence: three keepalives 15 s apart, then the end 60 s after the last byte",
       {{0, 0, Step::kWait, 15000},
        {14999, 0, Step::kWait, 15000},
        {15000, 0, Step::kSendKeepalive, 0},
        {15001, 0, Step::kWait, 30000},
        {30000, 0, Step::kSendKeepalive, 0},
        {45000, 0, Step::kSendKeepalive, 0},
        {59999, 0, Step::kWait, 60000},
        {60000, 0, Step::kGiveUp, 0}}},
      {"an answer starts the count again",
       {{15000, 0, Step::kSendKeepalive, 0},
        {30000, 0, Step::kSendKeepalive, 0},
        {30100, 1, Step::kWait, 45100},
        {45100, 1, Step::kSendKeepalive, 0},
        {60100, 1, Step::kSendKeepalive, 0},
        {75100, 1, Step::kSendKeepalive, 0},
        {90100, 1, Step::kGiveUp, 0}}},
      {"a server that keeps sending is never asked",
       {{10000, 5, Step::kWait, 25000},
        {20000, 9, Step::kWait, 35000},
        {34000, 12, Step::kWait, 49000}}},
      {"a late look gives up at once when the silence has lasted",
       {{15000, 0, Step::kSendKeepalive, 0},
        {30000, 0, Step::kSendKeepalive, 0},
        {45000, 0, Step::kSendKeepalive, 0},
        {200000, 0, Step::kGiveUp, 0}}},
  };
  const SteadyClock::time_point start{};
  for (const Case& c : cases) {
    AliveTimer timer(milliseconds(15000), 3, start);
    for (const Moment& m : c.moments) {
      const std::string where = std::string(c.name) + " at " + std::to_string(m.at) + " ms";
      AliveTimer::Next next = timer.At(start + milliseconds(m.at), m.received);
      EXPECT_EQ(next.step, m.step) << where;
      if (m.step == Step::kWait) {
        EXPECT_EQ(next.until, start + milliseconds(m.until)) << where;
      }
    }
  }
}

TEST(LimitText, NamesTheLimit) {
  struct Case {
    long ms;
    const char* want;
  } cases[] = {
      {30000, "30 s"}, {15000, "15 s"}, {500, "0.5 s"}, {250, "0.25 s"}, {1005, "1.005 s"}};
  for (const Case& c : cases) EXPECT_EQ(LimitText(milliseconds(c.ms)), c.want) << c.ms;
}

}  // namespace
}  // namespace simply_ssh
