/*
 * Moves both axes to one shared multiple of ten, counted from the faster axis going up and from
 * the slower one going down.
 */
#include "ptzhost/speed_steps.h"

#include <algorithm>

namespace ptzhost {

namespace {

constexpr int kStep = 10;
constexpr int kFastest = 100;

}  // namespace

std::optional<PanTilt> steppedSpeed(PanTilt speed, bool faster) {
  int target;
  if (faster) {
    const int fastest = std::max(speed.pan, speed.tilt);
    if (fastest >= kFastest) return std::nullopt;
    target = (fastest / kStep + 1) * kStep;
  } else {
    const int slowest = std::min(speed.pan, speed.tilt);
    if (slowest == 0) return std::nullopt;
    // Subtracting one first makes 40 step to 30 instead of staying; 130 is capped at 100.
    target = std::min(kFastest, (slowest - 1) / kStep * kStep);
  }
  const uint8_t value = static_cast<uint8_t>(target);
  return PanTilt{value, value};
}

}  // namespace ptzhost
