/* Pelco-D on the wire: the 7-byte frame, the meaning of its command bits and its checksum.
 *
 * The one description of the protocol's bytes. The driver builds frames from it; the host tools
 * and the simulated camera decode frames with it. Plain C (enums, macros, a static inline
 * function), so that C hosts can include it as well as C++ code. What the driver sends for each
 * host command code is the driver's own business and lives in the driver. */
#ifndef PELCOD_WIRE_H
#define PELCOD_WIRE_H

#include <stdint.h>

#include "PelcoD_Brastok.h"

/* Every frame is this long, starts with the sync byte, and nothing else starts a frame. The sync
 * value is not reserved: addresses, speeds, presets and checksums may be 0xFF too. */
#define PELCOD_FRAME_LENGTH 7
#define PELCOD_SYNC 0xFF

/* clang-format off */
/* Where each field sits in a frame. */
enum PelcodFrameByte {
  PELCOD_BYTE_SYNC     = 0, /* PELCOD_SYNC */
  PELCOD_BYTE_ADDRESS  = 1, /* camera address, 0..255 */
  PELCOD_BYTE_COMMAND1 = 2, /* PelcodCommand1 bits */
  PELCOD_BYTE_COMMAND2 = 3, /* PelcodCommand2 bits, or an extended command when bit 0 is set */
  PELCOD_BYTE_DATA1    = 4, /* pan speed; first argument of an extended command */
  PELCOD_BYTE_DATA2    = 5, /* tilt speed; an extended command's argument (preset, auxiliary) */
  PELCOD_BYTE_CHECKSUM = 6  /* pelcod_checksum() */
};

/* Command 1. The sense bit says whether the camera and scan switches mean on/auto (set) or
 * off/manual (clear). Bits 5 and 6 are reserved. */
enum PelcodCommand1 {
  PELCOD_C1_FOCUS_NEAR       = 0x01,
  PELCOD_C1_IRIS_OPEN        = 0x02,
  PELCOD_C1_IRIS_CLOSE       = 0x04,
  PELCOD_C1_CAMERA_ON_OFF    = 0x08,
  PELCOD_C1_AUTO_MANUAL_SCAN = 0x10,
  PELCOD_C1_SENSE            = 0x80
};

/* Command 2 of a standard frame. A standard frame states the whole wanted motion: the bits that
 * are clear ask for no motion in that direction, and a frame with nothing set is a stop. */
enum PelcodCommand2 {
  PELCOD_C2_EXTENDED  = 0x01, /* not a motion bit: command 2 holds a PelcodExtended command */
  PELCOD_C2_PAN_RIGHT = 0x02,
  PELCOD_C2_PAN_LEFT  = 0x04,
  PELCOD_C2_TILT_UP   = 0x08,
  PELCOD_C2_TILT_DOWN = 0x10,
  PELCOD_C2_ZOOM_TELE = 0x20,
  PELCOD_C2_ZOOM_WIDE = 0x40,
  PELCOD_C2_FOCUS_FAR = 0x80
};

/* Extended commands: the whole of command 2 (bit 0 set), with command 1 and data 1 zero and the
 * argument in data 2. They leave the camera's motion as it is. */
enum PelcodExtended {
  PELCOD_EXT_SET_PRESET   = 0x03,
  PELCOD_EXT_CLEAR_PRESET = 0x05,
  PELCOD_EXT_GOTO_PRESET  = 0x07,
  PELCOD_EXT_SET_AUX      = 0x09,
  PELCOD_EXT_CLEAR_AUX    = 0x0B
};

/* Pan and tilt speeds in data 1 and data 2: 0x00 (slowest) to 0x3F (fastest), and 0xFF for the
 * pan "turbo" speed. Values between are outside the standard's range; cameras differ in what
 * they make of them. */
enum PelcodSpeed {
  PELCOD_SPEED_MAX   = 0x3F,
  PELCOD_SPEED_TURBO = 0xFF
};
/* clang-format on */

/* The line: 2400 bps, 8 data bits, no parity, 1 stop bit. The module hands these out through
 * GetCommParamEx; the tour paces its go-to frames by the frame time; the host paces and the
 * simulated camera listens by them. */
#define PELCOD_LINE_BAUD 2400
#define PELCOD_LINE_DATA_BITS 8
#define PELCOD_LINE_PARITY 'N'
#define PELCOD_LINE_STOP_BITS 1
/* A character on the wire: a start bit, the data bits, the parity bit if any, the stop bits. */
#define PELCOD_LINE_BITS_PER_BYTE \
  (1 + PELCOD_LINE_DATA_BITS + (PELCOD_LINE_PARITY == 'N' ? 0 : 1) + PELCOD_LINE_STOP_BITS)
/* One frame's time on the line in microseconds, rounded up so that pacing by it never runs ahead
 * of the line: 7 characters of 10 bits at 2400 bps, 29167 us. */
#define PELCOD_FRAME_TIME_US                                                 \
  ((PELCOD_FRAME_LENGTH * PELCOD_LINE_BITS_PER_BYTE * 1000000L + PELCOD_LINE_BAUD - 1) / \
   PELCOD_LINE_BAUD)

/* The checksum of a frame: bytes 1 to 5 (address, commands, data) added modulo 256. The sync
 * byte is not part of it. One function serves building a frame and checking one. */
static inline uint8_t pelcod_checksum(const uint8_t* frame) {
  unsigned sum = 0;
  int i;
  for (i = PELCOD_BYTE_ADDRESS; i < PELCOD_BYTE_CHECKSUM; ++i) sum += frame[i];
  return (uint8_t)sum;
}

/* What a stop does after `last_command`, the code of the last command that sent a frame. Camera
 * function 9 stores preset 5 and leaves this camera line in preset programming; the stop that
 * follows it closes the programming with "set preset 0" (extended PELCOD_EXT_SET_PRESET, argument
 * 0) instead of the plain all-zero stop. The driver builds its stop frame by this rule, and a host
 * that must end a motion without storing a preset asks it first. */
static inline int pelcod_stop_sets_preset_zero(int32_t last_command) {
  return last_command == PTZ_CAMERA_FUNCTION_9;
}

#endif
