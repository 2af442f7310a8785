#include "platform/tour_timing.h"

namespace platform {

// A Pelco-D frame is 7 bytes of 10 bits (start, 8 data, stop) at 2400 bps: 29.17 ms on the line.
// The tour never hands the host frames faster than the line carries them.
constexpr TourTiming kLineTiming = {1010, 1000, 29167};

const TourTiming& tourTiming() { return kLineTiming; }

}  // namespace platform
