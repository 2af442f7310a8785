// Pelco-D frames as a camera sees them: the 7 bytes (laid out in pelcod_wire.h) decoded into
// what they ask of the camera, and their text and JSON forms as every tool prints them.
#ifndef TOOLS_CORE_FRAMES_H
#define TOOLS_CORE_FRAMES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelcod_wire.h"

namespace ptztools {

using FrameBytes = std::array<uint8_t, PELCOD_FRAME_LENGTH>;

// What one frame asks for. A standard frame (command 2 bit 0 clear) states the whole wanted
// motion at once: a pan-left frame also means "no tilt, no zoom, no focus, no iris change", and
// the all-zero frame is a stop. An extended frame leaves the motion as it is.
enum class FrameKind {
  Motion,       // standard frame with at least one motion bit; all motion fields apply
  Stop,         // standard frame with nothing set
  SetPreset,    // extended 0x03
  ClearPreset,  // extended 0x05
  GotoPreset,   // extended 0x07
  SetAux,       // extended 0x09
  ClearAux,     // extended 0x0B
  Extended,     // any other extended command, reported by number
};

struct DecodedFrame {
  FrameBytes bytes{};
  uint8_t address = 0;
  FrameKind kind = FrameKind::Stop;
  // Motion (standard frames): -1, 0 or +1.
  int pan = 0;    // -1 left, +1 right
  int tilt = 0;   // -1 down, +1 up
  int zoom = 0;   // -1 wide, +1 tele
  int focus = 0;  // -1 near, +1 far
  int iris = 0;   // -1 close, +1 open
  uint8_t panSpeed = 0;
  uint8_t tiltSpeed = 0;
  // Camera power and scan switches (command 1 bits 3 and 4, with the sense bit): -1 off/manual,
  // 0 untouched, +1 on/auto.
  int camera = 0;
  int autoScan = 0;
  // Extended commands: the command byte and its argument (data 2; presets and auxiliaries).
  uint8_t extendedCommand = 0;
  uint8_t argument = 0;
};

// Decodes a frame whose sync byte and checksum the caller has already accepted.
DecodedFrame decodeFrame(const FrameBytes& frame);

// ---- text and JSON ----

// "FF 01 00 04 31 31 67"
std::string hexBytes(const uint8_t* bytes, std::size_t count);

// "pan left 49", "pan left 49, tilt up 49", "stop", "go to preset 5", "clear auxiliary 1".
std::string describeAction(const DecodedFrame& frame);

// "address 1: pan left 49"
std::string describeFrame(const DecodedFrame& frame);

// A short name for the action, for scripts: the host's command names where one fits ("left",
// "up-left", "stop", "iris-open", "goto", "set-preset", "clear-aux"), "motion" for a mixture.
std::string actionName(const DecodedFrame& frame);

// The frame's fields as JSON members without braces, so callers can add their own:
//   "address":1,"hex":"FF 01 00 04 31 31 67","action":"pan-left","text":"pan left 49",...
std::string jsonFields(const DecodedFrame& frame);

}  // namespace ptztools

#endif
