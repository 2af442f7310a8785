/*
 * Turns decoded frames into a camera's state. frameEffect sorts a frame into one of four effects,
 * and activityAfter applies that effect to a copy of the previous state, so neither keeps anything
 * between calls.
 */
#include "core/activity.h"

namespace ptztools {

FrameEffect frameEffect(const DecodedFrame& frame) {
  switch (frame.kind) {
    case FrameKind::Motion:
      return FrameEffect::Moves;
    case FrameKind::Stop:
      return FrameEffect::Stops;
    case FrameKind::GotoPreset:
      return FrameEffect::Travels;
    default:
      return FrameEffect::Keeps;
  }
}

CameraActivity activityAfter(const CameraActivity& before, const DecodedFrame& frame) {
  // Starting from a copy carries touring through unchanged; no case below sets or clears it.
  CameraActivity after = before;
  switch (frameEffect(frame)) {
    case FrameEffect::Moves:
      after.state = CameraActivity::State::Moving;
      after.motion = frame;
      after.preset = 0;
      break;
    case FrameEffect::Stops:
      after.state = CameraActivity::State::Stopped;
      // Emptied along with the preset, since operator== compares both whatever the state is.
      after.motion = DecodedFrame{};
      after.preset = 0;
      break;
    case FrameEffect::Travels:
      after.state = CameraActivity::State::ToPreset;
      after.motion = DecodedFrame{};
      after.preset = frame.argument;
      break;
    case FrameEffect::Keeps:
      break;
  }
  return after;
}

const char* CameraActivity::name() const {
  // A tour outranks the state its own go-tos leave, so a touring camera in ToPreset reads
  // "touring".
  if (touring) return "touring";
  switch (state) {
    case State::Moving:
      return "moving";
    case State::ToPreset:
      return "to-preset";
    case State::Stopped:
    default:
      return "stopped";
  }
}

bool CameraActivity::operator==(const CameraActivity& other) const {
  return state == other.state && touring == other.touring && preset == other.preset &&
         motion.bytes == other.motion.bytes;
}

}  // namespace ptztools
