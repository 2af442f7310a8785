/*
 * Reads the system's monotonic clock and sleeps until an absolute point on it.
 */
#include <errno.h>
#include <time.h>

#include "common/monotonic_clock.h"

namespace ptztools {

MonotonicClock::time_point MonotonicClock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

void sleepUntil(MonotonicClock::time_point deadline) {
  const auto since = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>((since - seconds).count());
  if (at.tv_sec < 0) return;  // long past
  // Because the deadline is absolute, a sleep that a signal cuts short is restarted with the same
  // value and gains no drift.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace ptztools
