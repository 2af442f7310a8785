#include <time.h>

#include "common/monotonic_clock.h"

namespace ptztools {

MonotonicClock::time_point MonotonicClock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace ptztools
