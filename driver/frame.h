// Pelco-D frames for the host's command codes: the driver's code table and the pure function that
// builds a frame from (code, address, speed, preset, last command). The bytes' layout, the bit
// names and the checksum are the protocol's and come from pelcod_wire.h.
#ifndef DRIVER_FRAME_H
#define DRIVER_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "PelcoD_Brastok.h"
#include "pelcod_wire.h"

namespace pelcod {

struct Frame {
  uint8_t bytes[PELCOD_FRAME_LENGTH];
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
// clang-format off
inline constexpr CodeEntry kCodes[] = {
    /*  0            */ {Data::None,   0, 0, 0, 0},
    /*  1 up         */ {Data::Speeds, 0, PELCOD_C2_TILT_UP, 0, 0},
    /*  2 down       */ {Data::Speeds, 0, PELCOD_C2_TILT_DOWN, 0, 0},
    /*  3 left       */ {Data::Speeds, 0, PELCOD_C2_PAN_LEFT, 0, 0},
    /*  4 right      */ {Data::Speeds, 0, PELCOD_C2_PAN_RIGHT, 0, 0},
    /*  5 up-left    */ {Data::Speeds, 0, PELCOD_C2_TILT_UP | PELCOD_C2_PAN_LEFT, 0, 0},
    /*  6 up-right   */ {Data::Speeds, 0, PELCOD_C2_TILT_UP | PELCOD_C2_PAN_RIGHT, 0, 0},
    /*  7 down-left  */ {Data::Speeds, 0, PELCOD_C2_TILT_DOWN | PELCOD_C2_PAN_LEFT, 0, 0},
    /*  8 down-right */ {Data::Speeds, 0, PELCOD_C2_TILT_DOWN | PELCOD_C2_PAN_RIGHT, 0, 0},
    /*  9 preset 5   */ {Data::Fixed,  0, PELCOD_EXT_SET_PRESET, 0, 5},
    /* 10 iris open  */ {Data::Fixed,  PELCOD_C1_IRIS_OPEN, 0, 0, 0},
    /* 11 iris close */ {Data::Fixed,  PELCOD_C1_IRIS_CLOSE, 0, 0, 0},
    /* 12 focus near */ {Data::Fixed,  PELCOD_C1_FOCUS_NEAR, 0, 0, 0},
    /* 13 focus far  */ {Data::Fixed,  0, PELCOD_C2_FOCUS_FAR, 0, 0},
    /* 14 zoom wide  */ {Data::Fixed,  0, PELCOD_C2_ZOOM_WIDE, 0, 0},
    /* 15 zoom tele  */ {Data::Fixed,  0, PELCOD_C2_ZOOM_TELE, 0, 0},
    /* 16 stop       */ {Data::Stop,   0, 0, 0, 0},
    /* 17 preset 4   */ {Data::Fixed,  0, PELCOD_EXT_SET_PRESET, 0, 4},
    /* 18            */ {Data::None,   0, 0, 0, 0},
    /* 19 preset 3   */ {Data::Fixed,  0, PELCOD_EXT_SET_PRESET, 0, 3},
    /* 20 clear aux 1*/ {Data::Fixed,  0, PELCOD_EXT_CLEAR_AUX, 0, 1},
    /* 21            */ {Data::None,   0, 0, 0, 0},
    /* 22            */ {Data::None,   0, 0, 0, 0},
    /* 23 preset 1   */ {Data::Fixed,  0, PELCOD_EXT_SET_PRESET, 0, 1},
    /* 24 preset 2   */ {Data::Fixed,  0, PELCOD_EXT_SET_PRESET, 0, 2},
    /* 25 go to      */ {Data::Preset, 0, PELCOD_EXT_GOTO_PRESET, 0, 0},
    /* 26 set preset */ {Data::Preset, 0, PELCOD_EXT_SET_PRESET, 0, 0},
};
// clang-format on

inline constexpr int32_t kCodeCount = static_cast<int32_t>(sizeof kCodes / sizeof kCodes[0]);

}  // namespace frame_detail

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
  f[PELCOD_BYTE_SYNC] = PELCOD_SYNC;
  f[PELCOD_BYTE_ADDRESS] = address;
  f[PELCOD_BYTE_COMMAND1] = entry.command1;
  f[PELCOD_BYTE_COMMAND2] = entry.command2;
  f[PELCOD_BYTE_DATA1] = entry.data1;
  f[PELCOD_BYTE_DATA2] = entry.data2;
  switch (entry.data) {
    case Data::Speeds:
      f[PELCOD_BYTE_DATA1] = pelcoSpeed(static_cast<uint8_t>(speed & 0xFF));
      f[PELCOD_BYTE_DATA2] = pelcoSpeed(static_cast<uint8_t>(speed >> 8));
      break;
    case Data::Preset:
      f[PELCOD_BYTE_DATA2] = preset;
      break;
    case Data::Stop:
      // After the fixed "preset 5" function the camera is left in programming mode; a stop then
      // closes it with "set preset 0" instead of the plain stop.
      if (pelcod_stop_sets_preset_zero(lastCommand)) f[PELCOD_BYTE_COMMAND2] = PELCOD_EXT_SET_PRESET;
      break;
    case Data::Fixed:
    case Data::None:
      break;
  }
  f[PELCOD_BYTE_CHECKSUM] = pelcod_checksum(f);
  return true;
}

}  // namespace pelcod

#endif
