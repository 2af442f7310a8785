#include "platform/tour_timing.h"

#include "pelcod_wire.h"

namespace platform {

// The tour never hands the host frames faster than the line carries them: one frame time apart.
constexpr TourTiming kLineTiming = {1010, 1000, PELCOD_FRAME_TIME_US};

const TourTiming& tourTiming() { return kLineTiming; }

}  // namespace platform
