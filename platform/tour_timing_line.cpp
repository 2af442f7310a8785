#include "platform/tour_timing.h"

#include "pelcod_wire.h"

namespace platform {

// The tour never hands the host frames faster than the line carries them: one frame time apart.
constexpr TourTiming kLineTiming = {10, 1000, 1000, PELCOD_FRAME_TIME_US};

const TourTiming& tourTiming() { return kLineTiming; }

}  // namespace platform
