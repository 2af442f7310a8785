/*
 * Decodes seven bytes along one of two paths, chosen by the extended bit of command 2. An extended
 * frame takes its kind from that byte and its argument from data 2; a standard frame turns command
 * bits into directions and data bytes into speeds. Fields of the path not taken keep their
 * defaults, so kind tells which ones count.
 */
#include "common/frame_decoder.h"

namespace ptztools {
namespace {

// Both bits of a pair set cancel out, as on a camera that gives neither direction priority.
int direction(uint8_t bits, uint8_t plus, uint8_t minus) {
  return ((bits & plus) ? 1 : 0) - ((bits & minus) ? 1 : 0);
}

}  // namespace

DecodedFrame decodeFrame(const FrameBytes& bytes) {
  DecodedFrame f;
  f.bytes = bytes;
  f.address = bytes[PELCOD_BYTE_ADDRESS];
  const uint8_t c1 = bytes[PELCOD_BYTE_COMMAND1];
  const uint8_t c2 = bytes[PELCOD_BYTE_COMMAND2];
  if (c2 & PELCOD_C2_EXTENDED) {
    f.extendedCommand = c2;
    f.argument = bytes[PELCOD_BYTE_DATA2];
    switch (c2) {
      case PELCOD_EXT_SET_PRESET:
        f.kind = FrameKind::SetPreset;
        break;
      case PELCOD_EXT_CLEAR_PRESET:
        f.kind = FrameKind::ClearPreset;
        break;
      case PELCOD_EXT_GOTO_PRESET:
        f.kind = FrameKind::GotoPreset;
        break;
      case PELCOD_EXT_SET_AUX:
        f.kind = FrameKind::SetAux;
        break;
      case PELCOD_EXT_CLEAR_AUX:
        f.kind = FrameKind::ClearAux;
        break;
      default:
        f.kind = FrameKind::Extended;
        break;
    }
    return f;
  }
  f.pan = direction(c2, PELCOD_C2_PAN_RIGHT, PELCOD_C2_PAN_LEFT);
  f.tilt = direction(c2, PELCOD_C2_TILT_UP, PELCOD_C2_TILT_DOWN);
  f.zoom = direction(c2, PELCOD_C2_ZOOM_TELE, PELCOD_C2_ZOOM_WIDE);
  // The two focus bits sit in different command bytes, so direction() cannot take them as a pair.
  f.focus = ((c2 & PELCOD_C2_FOCUS_FAR) ? 1 : 0) - ((c1 & PELCOD_C1_FOCUS_NEAR) ? 1 : 0);
  f.iris = direction(c1, PELCOD_C1_IRIS_OPEN, PELCOD_C1_IRIS_CLOSE);
  // The sense bit only gives the two switches their sign; without a switch bit it sets nothing.
  const int sense = (c1 & PELCOD_C1_SENSE) ? 1 : -1;
  if (c1 & PELCOD_C1_CAMERA_ON_OFF) f.camera = sense;
  if (c1 & PELCOD_C1_AUTO_MANUAL_SCAN) f.autoScan = sense;
  f.panSpeed = bytes[PELCOD_BYTE_DATA1];
  f.tiltSpeed = bytes[PELCOD_BYTE_DATA2];
  // Speeds are left out on purpose of the test: nonzero speeds without any direction or switch
  // still make a Stop.
  const bool anything = f.pan || f.tilt || f.zoom || f.focus || f.iris || f.camera || f.autoScan;
  f.kind = anything ? FrameKind::Motion : FrameKind::Stop;
  return f;
}

}  // namespace ptztools
