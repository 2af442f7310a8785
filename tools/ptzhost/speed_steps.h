// The speed keys' steps: pan and tilt together through 0, 10, 20 ... 100 on the host's scale.
// The module maps 0..100 onto the Pelco-D speeds 1..63, so each step moves the camera's speed by
// 6 or 7 of 63, a difference one sees. The keys stay inside that range: above 100 the wire
// value leaves the Pelco-D speeds.
#ifndef TOOLS_PTZHOST_SPEED_STEPS_H
#define TOOLS_PTZHOST_SPEED_STEPS_H

#include <cstdint>
#include <optional>

namespace ptzhost {

// Pan speed in the low byte, tilt speed in the high byte, as the module keeps them.
struct PanTilt {
  uint8_t pan = 0;
  uint8_t tilt = 0;
  static PanTilt fromWord(uint16_t word) {
    return {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
  }
  bool operator==(const PanTilt& other) const { return pan == other.pan && tilt == other.tilt; }
};

// The next step faster than both speeds (or slower than both), the same for both axes; nothing
// when there is no step beyond them.
std::optional<PanTilt> steppedSpeed(PanTilt speed, bool faster);

}  // namespace ptzhost

#endif
