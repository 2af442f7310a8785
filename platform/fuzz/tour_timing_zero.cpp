// Tour timing for fuzzing: no dwells and no pacing, so a tour that an input starts and stops costs
// microseconds. The stop still waits for the thread's end (it ends at once when signalled).
#include "platform/tour_timing.h"

namespace platform {

constexpr TourTiming kZeroTiming = {1010, 0, 0};

const TourTiming& tourTiming() { return kZeroTiming; }

}  // namespace platform
