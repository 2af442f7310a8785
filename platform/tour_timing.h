// The preset tour's fixed times. The line build uses the times the host expects; a build for
// fuzzing sets the dwells and the pacing to zero so that every input runs in microseconds, while
// the tour tests and benchmarks keep covering the real timing.
#ifndef PLATFORM_TOUR_TIMING_H
#define PLATFORM_TOUR_TIMING_H

#include <stdint.h>

namespace platform {

struct TourTiming {
  uint32_t stopJoinMs;        // how long a stop waits for the thread's end before giving it up
  uint32_t msPerDwellSecond;  // a stop's dwell, per second of its dwellSeconds
  uint32_t minStepMicros;     // least time from one go-to frame to the next
};

const TourTiming& tourTiming();

}  // namespace platform

#endif
