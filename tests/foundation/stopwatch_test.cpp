#include "foundation/stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace pv {
namespace {

constexpr std::uint32_t kLastTick = 4294967295u;

// A tick counter that answers the given readings in order and counts how
// many were taken.
class TFakeTicks {
 public:
  explicit TFakeTicks(std::vector<std::uint32_t> ticks) : ticks_(std::move(ticks)) {}
  TTickSource Source() {
    return [this] {
      EXPECT_LT(next_, ticks_.size()) << "more readings than expected";
      return next_ < ticks_.size() ? ticks_[next_++] : 0u;
    };
  }
  size_t Taken() const { return next_; }

 private:
  std::vector<std::uint32_t> ticks_;
  size_t next_ = 0;
};

TEST(Stopwatch, MeasuresAcrossTheWrapOfTheTickCounter) {
  struct Case {
    std::uint32_t start, end, expected;
  };
  const Case cases[] = {
      {kLastTick - 295, 500, 796},  // started 296 ms before the counter wraps
      {kLastTick, 0, 1},
      {0, kLastTick, kLastTick},
      {1000, 1000, 0},
      {1000, 999, kLastTick},  // a whole round less one millisecond
  };
  for (const Case& c : cases) {
    TFakeTicks ticks({c.start, c.end});
    TStopwatch watch;
    StopwatchStart(watch, ticks.Source());
    EXPECT_EQ(StopwatchElapsed(watch, ticks.Source()), c.expected) << c.start << " -> " << c.end;
    EXPECT_TRUE(watch.Running);
  }
}

TEST(Stopwatch, StopKeepsTheTimeAndStartBeginsAgain) {
  TFakeTicks ticks({100, 350, 1000, 1010});
  TStopwatch watch;
  StopwatchStart(watch, ticks.Source());
  StopwatchStop(watch, ticks.Source());
  EXPECT_FALSE(watch.Running);
  // A stopped watch reads no clock and does not count on.
  EXPECT_EQ(StopwatchElapsed(watch, ticks.Source()), 250u);
  StopwatchStop(watch, ticks.Source());
  EXPECT_EQ(watch.Elapsed, 250u);
  EXPECT_EQ(ticks.Taken(), 2u);

  StopwatchStart(watch, ticks.Source());
  EXPECT_EQ(StopwatchElapsed(watch, ticks.Source()), 10u);
}

TEST(Stopwatch, CheckpointsAddUpWithoutLosingTheTimeBetweenReadings) {
  // Every reading is a new tick: a checkpoint that read the clock twice
  // would drop the time between its two readings.
  TFakeTicks ticks({kLastTick - 9, 5, 20, 40, 41});
  TStopwatch watch;
  StopwatchStart(watch, ticks.Source());
  StopwatchCheckpoint(watch, ticks.Source());  // 15, across the wrap
  StopwatchCheckpoint(watch, ticks.Source());  // 15
  EXPECT_EQ(watch.Elapsed, 30u);
  EXPECT_EQ(watch.StartTick, 20u);
  EXPECT_EQ(StopwatchElapsed(watch, ticks.Source()), 50u);
  EXPECT_EQ(StopwatchElapsed(watch, ticks.Source()), 51u);
  EXPECT_EQ(ticks.Taken(), 5u);
}

TEST(Stopwatch, ATotalBeyond32BitsReadsAsAllBitsSet) {
  TFakeTicks ticks({0, 0x80000000u, kLastTick, kLastTick, 0, 5});
  TStopwatch watch;
  StopwatchStart(watch, ticks.Source());
  StopwatchCheckpoint(watch, ticks.Source());                      // 2^31
  StopwatchCheckpoint(watch, ticks.Source());                      // 2^32 - 1
  EXPECT_EQ(StopwatchElapsed(watch, ticks.Source()), kLastTick);  // still fits
  EXPECT_EQ(watch.Elapsed, 0xFFFFFFFFu);
  EXPECT_EQ(StopwatchElapsed(watch, ticks.Source()), kLastTick);  // 2^32
  EXPECT_EQ(watch.Elapsed, 0x100000000u);
  EXPECT_EQ(StopwatchElapsed(watch, ticks.Source()), kLastTick);
  EXPECT_EQ(watch.Elapsed, 0x100000005u);
}

TEST(Stopwatch, CountsTheSystemsMilliseconds) {
  TStopwatch watch;
  StopwatchStart(watch);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::uint32_t elapsed = StopwatchElapsed(watch);
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 60000u);  // milliseconds, not micro- or nanoseconds
}

}  // namespace
}  // namespace pv
