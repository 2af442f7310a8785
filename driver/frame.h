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

#include "PelcoD_Brastok.h"

namespace pelcod {

constexpr size_t kFrameLength = 7;
constexpr uint8_t kSyncByte = 0xFF;

struct Frame {
  uint8_t bytes[kFrameLength];
};

// The table and the functions are inline: every command goes through them, and the call into a
// separate unit would cost as much as the work itself.
namespace frame_detail {

enum class Data : uint8_t {
  None,    // code sends no frame here
  Fixed,   // data bytes as in the table
  Speeds,  // data 1 pan speed, data 2 tilt speed
  Preset,  // data 2 is the preset number given by the host
  Stop,    // depends on the last command
};

struct CodeEntry {
  Data data;
  uint8_t command1;
  uint8_t command2;
  uint8_t data1;
  uint8_t data2;
};

// Indexed by host code, 0 to 26. Codes 9, 17, 19, 23 and 24 are the camera's fixed-preset
// functions, which this camera line implements as "set preset n".
inline constexpr CodeEntry kCodes[] = {
    /*  0 */ {Data::None, 0, 0, 0, 0},
    /*  1 up         */ {Data::Speeds, 0x00, 0x08, 0, 0},
    /*  2 down       */ {Data::Speeds, 0x00, 0x10, 0, 0},
    /*  3 left       */ {Data::Speeds, 0x00, 0x04, 0, 0},
    /*  4 right      */ {Data::Speeds, 0x00, 0x02, 0, 0},
    /*  5 up-left    */ {Data::Speeds, 0x00, 0x0C, 0, 0},
    /*  6 up-right   */ {Data::Speeds, 0x00, 0x0A, 0, 0},
    /*  7 down-left  */ {Data::Speeds, 0x00, 0x14, 0, 0},
    /*  8 down-right */ {Data::Speeds, 0x00, 0x12, 0, 0},
    /*  9 preset 5   */ {Data::Fixed, 0x00, 0x03, 0x00, 0x05},
    /* 10 iris open  */ {Data::Fixed, 0x02, 0x00, 0x00, 0x00},
    /* 11 iris close */ {Data::Fixed, 0x04, 0x00, 0x00, 0x00},
    /* 12 focus near */ {Data::Fixed, 0x01, 0x00, 0x00, 0x00},
    /* 13 focus far  */ {Data::Fixed, 0x00, 0x80, 0x00, 0x00},
    /* 14 zoom wide  */ {Data::Fixed, 0x00, 0x40, 0x00, 0x00},
    /* 15 zoom tele  */ {Data::Fixed, 0x00, 0x20, 0x00, 0x00},
    /* 16 stop       */ {Data::Stop, 0x00, 0x00, 0x00, 0x00},
    /* 17 preset 4   */ {Data::Fixed, 0x00, 0x03, 0x00, 0x04},
    /* 18            */ {Data::None, 0, 0, 0, 0},
    /* 19 preset 3   */ {Data::Fixed, 0x00, 0x03, 0x00, 0x03},
    /* 20 clear aux 1*/ {Data::Fixed, 0x00, 0x0B, 0x00, 0x01},
    /* 21            */ {Data::None, 0, 0, 0, 0},
    /* 22            */ {Data::None, 0, 0, 0, 0},
    /* 23 preset 1   */ {Data::Fixed, 0x00, 0x03, 0x00, 0x01},
    /* 24 preset 2   */ {Data::Fixed, 0x00, 0x03, 0x00, 0x02},
    /* 25 go to      */ {Data::Preset, 0x00, 0x07, 0x00, 0x00},
    /* 26 set preset */ {Data::Preset, 0x00, 0x03, 0x00, 0x00},
};

inline constexpr int32_t kCodeCount = static_cast<int32_t>(sizeof kCodes / sizeof kCodes[0]);

}  // namespace frame_detail

// Sum of bytes 1 to 5, modulo 256.
inline uint8_t frameChecksum(const uint8_t* frame) {
  unsigned sum = 0;
  for (size_t i = 1; i <= 5; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum);
}

// Host speed byte (0..255) to Pelco-D speed: 0..100 map onto 1..63, larger values are passed on
// unclamped (255 gives 0x9F), the fraction discarded.
inline uint8_t pelcoSpeed(uint8_t hostSpeed) {
  return static_cast<uint8_t>(hostSpeed * 62u / 100u + 1u);
}

// Fills `out` for `code` and returns true, or returns false when the code sends no frame of its
// own (unsupported, or handled elsewhere: speed change, tour start and stop).
//   address      the Pelco-D address byte
//   speed        the object's speed word: low byte pan, high byte tilt (used by moves only)
//   preset       the preset number for go-to and set preset (used by those only)
//   lastCommand  the code of the last frame sent (used by stop only)
inline bool buildFrame(int32_t code, uint8_t address, uint16_t speed, uint8_t preset,
                       int32_t lastCommand, Frame& out) {
  using namespace frame_detail;
  if (code < 0 || code >= kCodeCount || kCodes[code].data == Data::None) return false;
  const CodeEntry& entry = kCodes[code];

  uint8_t* f = out.bytes;
  f[0] = kSyncByte;
  f[1] = address;
  f[2] = entry.command1;
  f[3] = entry.command2;
  f[4] = entry.data1;
  f[5] = entry.data2;
  switch (entry.data) {
    case Data::Speeds:
      f[4] = pelcoSpeed(static_cast<uint8_t>(speed & 0xFF));
      f[5] = pelcoSpeed(static_cast<uint8_t>(speed >> 8));
      break;
    case Data::Preset:
      f[5] = preset;
      break;
    case Data::Stop:
      // After the fixed "preset 5" function the camera is left in programming mode; a stop then
      // closes it with "set preset 0" instead of the plain stop.
      if (lastCommand == PTZ_CAMERA_FUNCTION_9) f[3] = 0x03;
      break;
    case Data::Fixed:
    case Data::None:
      break;
  }
  f[6] = frameChecksum(f);
  return true;
}

}  // namespace pelcod

#endif
