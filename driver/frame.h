// Pelco-D frames: 7 bytes, built from the host's command code alone, with no state of their own.
//
//   byte 0  sync 0xFF
//   byte 1  camera address
//   byte 2  command 1
//   byte 3  command 2
//   byte 4  data 1 (pan speed for moves)
//   byte 5  data 2 (tilt speed for moves, preset number for preset commands)
//   byte 6  checksum: bytes 1 to 5 added modulo 256
#ifndef DRIVER_FRAME_H
#define DRIVER_FRAME_H

#include <stddef.h>
#include <stdint.h>

namespace pelcod {

constexpr size_t kFrameLength = 7;
constexpr uint8_t kSyncByte = 0xFF;

struct Frame {
  uint8_t bytes[kFrameLength];
};

// Sum of bytes 1 to 5, modulo 256.
uint8_t frameChecksum(const uint8_t* frame);

// Host speed byte (0..255) to Pelco-D speed: 0..100 map onto 1..63, larger values are passed on
// unclamped (255 gives 0x9F), the fraction discarded.
uint8_t pelcoSpeed(uint8_t hostSpeed);

// Fills `out` for `code` and returns true, or returns false when the code sends no frame of its
// own (unsupported, or handled elsewhere: speed change, tour start and stop).
//   address      the Pelco-D address byte
//   speed        the object's speed word: low byte pan, high byte tilt (used by moves only)
//   preset       the preset number for go-to and set preset (used by those only)
//   lastCommand  the code of the last frame sent (used by stop only)
bool buildFrame(int32_t code, uint8_t address, uint16_t speed, uint8_t preset, int32_t lastCommand,
                Frame& out);

}  // namespace pelcod

#endif
