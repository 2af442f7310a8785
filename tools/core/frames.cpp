/*
 * Turns the seven bytes of a Pelco-D frame into a DecodedFrame and renders that as hex, prose, a
 * short script name or JSON members. decodeFrame() settles the kind once, and the text functions
 * switch on it instead of testing command bits again. jsonFields() builds on the others: it
 * combines hexBytes(), actionName() and describeAction(), then adds numbers that depend on the
 * kind. The functions share no state, so their results depend on their arguments alone.
 */
#include "core/frames.h"

#include <cstdio>

#include "core/report.h"

namespace ptztools {
namespace {

// Both bits of a pair set cancel out, as on a camera that gives neither direction priority.
int direction(uint8_t bits, uint8_t plus, uint8_t minus) {
  return ((bits & plus) ? 1 : 0) - ((bits & minus) ? 1 : 0);
}

}  // namespace

// Command 2 decides how the rest is read. An extended frame returns early with its motion fields
// still 0, which here means "not stated" rather than "stop", so callers must look at kind before
// using them.
DecodedFrame decodeFrame(const FrameBytes& bytes) {
  DecodedFrame f;
  f.bytes = bytes;
  f.address = bytes[PELCOD_BYTE_ADDRESS];
  const uint8_t c1 = bytes[PELCOD_BYTE_COMMAND1];
  const uint8_t c2 = bytes[PELCOD_BYTE_COMMAND2];
  // This test has to come before the direction bits are read: in an extended frame the byte is a
  // command number. Go to preset, 0x07, would otherwise also show the pan-left bit, 0x04.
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
  // The two focus bits sit in different command bytes, so direction(), which takes one byte,
  // cannot be used. Both set still cancel to 0.
  f.focus = ((c2 & PELCOD_C2_FOCUS_FAR) ? 1 : 0) - ((c1 & PELCOD_C1_FOCUS_NEAR) ? 1 : 0);
  f.iris = direction(c1, PELCOD_C1_IRIS_OPEN, PELCOD_C1_IRIS_CLOSE);
  // The sense bit gives the value for both switches and does nothing alone: a frame with just that
  // bit set decodes as Stop.
  const int sense = (c1 & PELCOD_C1_SENSE) ? 1 : -1;
  if (c1 & PELCOD_C1_CAMERA_ON_OFF) f.camera = sense;
  if (c1 & PELCOD_C1_AUTO_MANUAL_SCAN) f.autoScan = sense;
  f.panSpeed = bytes[PELCOD_BYTE_DATA1];
  f.tiltSpeed = bytes[PELCOD_BYTE_DATA2];
  // Speeds are left out on purpose: a frame with speed bytes but no direction moves nothing and is
  // a Stop. Opposite bits that cancelled out count as nothing too.
  const bool anything = f.pan || f.tilt || f.zoom || f.focus || f.iris || f.camera || f.autoScan;
  f.kind = anything ? FrameKind::Motion : FrameKind::Stop;
  return f;
}

namespace {

std::string speedText(uint8_t speed) {
  // 0xFF is the protocol's "turbo" pan speed; other values above 0x3F are passed on as numbers.
  return speed == PELCOD_SPEED_TURBO ? std::string("turbo") : std::to_string(speed);
}

}  // namespace

std::string hexBytes(const uint8_t* bytes, std::size_t count) {
  std::string out;
  // Two hex digits and the terminator need three characters, as a uint8_t never prints more than
  // two digits.
  char item[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(item, sizeof item, "%02X", bytes[i]);
    if (i) out += ' ';
    out += item;
  }
  return out;
}

std::string describeAction(const DecodedFrame& f) {
  switch (f.kind) {
    case FrameKind::Stop:
      return "stop";
    case FrameKind::SetPreset:
      return "set preset " + std::to_string(f.argument);
    case FrameKind::ClearPreset:
      return "clear preset " + std::to_string(f.argument);
    case FrameKind::GotoPreset:
      return "go to preset " + std::to_string(f.argument);
    case FrameKind::SetAux:
      return "set auxiliary " + std::to_string(f.argument);
    case FrameKind::ClearAux:
      return "clear auxiliary " + std::to_string(f.argument);
    case FrameKind::Extended: {
      char text[64];
      // The longest result, with both data bytes at 255, has 35 characters, so it fits the buffer.
      std::snprintf(text, sizeof text, "extended command 0x%02X, data %u %u", f.extendedCommand,
                    f.bytes[PELCOD_BYTE_DATA1], f.bytes[PELCOD_BYTE_DATA2]);
      return text;
    }
    case FrameKind::Motion:
      break;
  }
  // Motion may combine several actions, so the nonzero fields are collected first and then joined
  // with commas. Pan left and tilt up, both at speed 0x31, give "pan left 49, tilt up 49".
  std::vector<std::string> parts;
  if (f.pan)
    parts.push_back(std::string("pan ") + (f.pan > 0 ? "right " : "left ") + speedText(f.panSpeed));
  if (f.tilt)
    parts.push_back(std::string("tilt ") + (f.tilt > 0 ? "up " : "down ") + speedText(f.tiltSpeed));
  if (f.zoom) parts.push_back(f.zoom > 0 ? "zoom tele" : "zoom wide");
  if (f.focus) parts.push_back(f.focus > 0 ? "focus far" : "focus near");
  if (f.iris) parts.push_back(f.iris > 0 ? "iris open" : "iris close");
  if (f.camera) parts.push_back(f.camera > 0 ? "camera on" : "camera off");
  if (f.autoScan) parts.push_back(f.autoScan > 0 ? "auto scan" : "manual scan");
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

std::string describeFrame(const DecodedFrame& f) {
  return "address " + std::to_string(f.address) + ": " + describeAction(f);
}

// Motion gets a specific name when it is pan and tilt alone or a single lens or switch action.
// Other mixtures are "motion", and the speeds do not affect the name.
std::string actionName(const DecodedFrame& f) {
  switch (f.kind) {
    case FrameKind::Stop:
      return "stop";
    case FrameKind::SetPreset:
      return "set-preset";
    case FrameKind::ClearPreset:
      return "clear-preset";
    case FrameKind::GotoPreset:
      return "goto";
    case FrameKind::SetAux:
      return "set-aux";
    case FrameKind::ClearAux:
      return "clear-aux";
    case FrameKind::Extended:
      return "extended";
    case FrameKind::Motion:
      break;
  }
  const bool lens = f.zoom || f.focus || f.iris || f.camera || f.autoScan;
  if (!lens) {
    // Pan and tilt only: the names the host gives its eight moves.
    std::string name = f.tilt > 0 ? "up" : f.tilt < 0 ? "down" : "";
    // Tilt comes first, so the hyphen is needed only when it left a name: tilt 1 with pan -1 gives
    // "up-left", pan -1 alone gives "left". A decoded Motion frame without lens actions has pan or
    // tilt set, so the name is not empty.
    if (f.pan) name += std::string(name.empty() ? "" : "-") + (f.pan > 0 ? "right" : "left");
    return name;
  }
  if (!f.pan && !f.tilt) {
    // Each comparison adds 0 or 1. Zoom with focus makes 2 and falls through to "motion", since
    // one name could not cover both.
    const int count =
        (f.zoom != 0) + (f.focus != 0) + (f.iris != 0) + (f.camera != 0) + (f.autoScan != 0);
    if (count == 1) {
      if (f.zoom) return f.zoom > 0 ? "zoom-tele" : "zoom-wide";
      if (f.focus) return f.focus > 0 ? "focus-far" : "focus-near";
      if (f.iris) return f.iris > 0 ? "iris-open" : "iris-close";
      if (f.camera) return f.camera > 0 ? "camera-on" : "camera-off";
      return f.autoScan > 0 ? "auto-scan" : "manual-scan";
    }
  }
  return "motion";
}

// The first four members are present for every kind; the switch appends the rest, each with its
// leading comma, so the result stays a valid member list when Stop adds nothing.
std::string jsonFields(const DecodedFrame& f) {
  std::string out = "\"address\":" + std::to_string(f.address) +
                    ",\"hex\":" + jsonString(hexBytes(f.bytes.data(), f.bytes.size())) +
                    ",\"action\":" + jsonString(actionName(f)) +
                    ",\"text\":" + jsonString(describeAction(f));
  switch (f.kind) {
    case FrameKind::Motion:
      out += ",\"pan_dir\":" + std::to_string(f.pan) + ",\"tilt_dir\":" + std::to_string(f.tilt) +
             ",\"pan_speed\":" + std::to_string(f.panSpeed) +
             ",\"tilt_speed\":" + std::to_string(f.tiltSpeed) +
             ",\"zoom_dir\":" + std::to_string(f.zoom) +
             ",\"focus_dir\":" + std::to_string(f.focus) +
             ",\"iris_dir\":" + std::to_string(f.iris);
      break;
    case FrameKind::SetPreset:
    case FrameKind::ClearPreset:
    case FrameKind::GotoPreset:
      out += ",\"preset\":" + std::to_string(f.argument);
      break;
    case FrameKind::SetAux:
    case FrameKind::ClearAux:
      out += ",\"aux\":" + std::to_string(f.argument);
      break;
    case FrameKind::Extended:
      // JSON has no hex numbers, so the command is written in decimal: 0x0D appears as 13 here and
      // as 0x0D in "text".
      out += ",\"command\":" + std::to_string(f.extendedCommand) +
             ",\"data1\":" + std::to_string(f.bytes[PELCOD_BYTE_DATA1]) +
             ",\"data2\":" + std::to_string(f.bytes[PELCOD_BYTE_DATA2]);
      break;
    case FrameKind::Stop:
      break;
  }
  return out;
}

}  // namespace ptztools
