// Each camera's pan/tilt speed word, kept between runs in the INI file ini/PTZ.ini (relative to
// the host's current directory), section "PelcoD_Brastok", key the camera's decimal identifier.
#ifndef DRIVER_SPEED_STORE_H
#define DRIVER_SPEED_STORE_H

#include <stdint.h>

namespace pelcod {

// 0x4E4E: pan and tilt speed 78 each, the speed of a camera with nothing stored.
constexpr uint16_t kDefaultSpeed = 20046;

extern const char kSpeedDirectory[];
extern const char kSpeedFile[];
extern const char kSpeedSection[];

// The stored speed of `deviceId`, or kDefaultSpeed. A stored number above 65535 keeps its low
// 16 bits.
uint16_t loadSpeed(uint64_t deviceId);

// Stores `speed` for `deviceId`; false when it could not be stored (nothing is reported further).
bool saveSpeed(uint64_t deviceId, uint16_t speed);

// Decimal text of `value` without sign or leading zeros into `text` (at least 21 bytes).
void formatDecimal(uint64_t value, char* text);

}  // namespace pelcod

#endif
