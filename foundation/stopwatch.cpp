#include "foundation/stopwatch.h"

#include <time.h>

#include <limits>

namespace pv {

std::uint32_t TickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);  // modulo 2^32
}

void StopwatchStart(TStopwatch& watch, const TTickSource& now) {
  watch.Elapsed = 0;
  watch.StartTick = now();
  watch.Running = true;
}

namespace {

// Adds the time from StartTick to tick; a tick below StartTick means the
// counter wrapped once in between.
void AddTimeSinceStart(TStopwatch& watch, std::uint32_t tick) {
  const std::uint64_t now = tick;
  const std::uint64_t start = watch.StartTick;
  if (now >= start) {
    watch.Elapsed += now - start;
  } else {
    watch.Elapsed += (std::uint64_t{std::numeric_limits<std::uint32_t>::max()} - start) + 1 + now;
  }
}

}  // namespace

void StopwatchStop(TStopwatch& watch, const TTickSource& now) {
  if (!watch.Running) return;
  AddTimeSinceStart(watch, now());
  watch.Running = false;
}

// One reading serves as the end of the last span and the start of the
// next, so no time falls between them.
void StopwatchCheckpoint(TStopwatch& watch, const TTickSource& now) {
  const std::uint32_t tick = now();
  if (watch.Running) AddTimeSinceStart(watch, tick);
  watch.StartTick = tick;
  watch.Running = true;
}

std::uint32_t StopwatchElapsed(TStopwatch& watch, const TTickSource& now) {
  if (watch.Running) StopwatchCheckpoint(watch, now);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(watch.Elapsed > kMax ? kMax : watch.Elapsed);
}

}  // namespace pv
