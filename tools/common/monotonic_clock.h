// The tools' clock: what paces the line and stamps the frames. It must be monotonic (a step of
// the wall clock neither bunches frames up nor stalls the line) and fine enough to measure a
// 29 ms frame time. The standard steady_clock is not that everywhere: MinGW's runtime falls back
// to the wall clock. So each platform supplies it: monotonic_clock_posix.cpp (CLOCK_MONOTONIC),
// monotonic_clock_win32.cpp (QueryPerformanceCounter).
#ifndef TOOLS_COMMON_MONOTONIC_CLOCK_H
#define TOOLS_COMMON_MONOTONIC_CLOCK_H

#include <chrono>

namespace ptztools {

// A clock in the standard library's sense, so that time points, durations and
// std::this_thread::sleep_until work with it as with any other.
struct MonotonicClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<MonotonicClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

// Returns once MonotonicClock has reached `deadline`, never before it. (The standard
// sleep_until sleeps once for a steady clock and trusts the sleep, which on Windows may end
// up to a millisecond early.)
void sleepUntil(MonotonicClock::time_point deadline);

}  // namespace ptztools

#endif
