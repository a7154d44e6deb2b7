// A millisecond stopwatch over the system's tick counter, which counts
// milliseconds modulo 2^32 and so wraps to 0 about every 49.7 days. The
// stopwatch survives one wrap between two readings. It is a plain value;
// the functions keep no state of their own.
#pragma once

#include <cstdint>
#include <functional>

namespace pv {

struct TStopwatch {
  bool Running = false;
  std::uint64_t Elapsed = 0;     // milliseconds up to the last stop or checkpoint
  std::uint32_t StartTick = 0;   // tick at the last start or checkpoint
};

// Where the stopwatch reads the time; tests pass their own counter.
using TTickSource = std::function<std::uint32_t()>;

// Milliseconds of the monotonic clock (time since boot, not changed by
// setting the date), modulo 2^32.
std::uint32_t TickCount();

// Elapsed := 0, StartTick := now, Running := true.
void StopwatchStart(TStopwatch& watch, const TTickSource& now = TickCount);
// A running stopwatch adds the time since StartTick to Elapsed and stops.
void StopwatchStop(TStopwatch& watch, const TTickSource& now = TickCount);
// Stop and start again without losing time (Elapsed is kept).
void StopwatchCheckpoint(TStopwatch& watch, const TTickSource& now = TickCount);
// Elapsed milliseconds (a running stopwatch takes a checkpoint first);
// 4294967295 when the total does not fit in 32 bits.
std::uint32_t StopwatchElapsed(TStopwatch& watch, const TTickSource& now = TickCount);

}  // namespace pv
