// What a camera is doing, as far as the frames it was sent tell: the one reading of a frame's
// effect on a camera, for the session's cameras (what a stop is owed for), a line's queue (which
// frames replace each other, which go first) and a gateway's account of each camera.
//
// A standard frame states the whole wanted motion, so the last one sent decides what moves; a
// go-to ends a manual motion (the camera leaves it to travel); stores, clears and auxiliaries
// leave the motion as it was.
#ifndef TOOLS_CORE_ACTIVITY_H
#define TOOLS_CORE_ACTIVITY_H

#include <cstdint>

#include "core/frames.h"

namespace ptztools {

// What one frame does to a camera's motion.
enum class FrameEffect {
  Moves,    // a standard frame with something set: its motion is the whole motion from now on
  Stops,    // the all-zero standard frame
  Travels,  // a go-to: any manual motion ends, the camera travels to the preset
  Keeps,    // a preset stored or cleared, an auxiliary, any other extended command
};

FrameEffect frameEffect(const DecodedFrame& frame);

struct CameraActivity {
  enum class State {
    Stopped,   // nothing of ours moves it
    Moving,    // `motion` is in force until a stop or a go-to
    ToPreset,  // sent to `preset`: travelling there, or already there
  };
  State state = State::Stopped;  // as the frames alone leave it
  DecodedFrame motion;           // the move in force while Moving
  uint8_t preset = 0;            // the preset of the latest go-to while ToPreset
  // The module's tour runs (set on its yes to a tour's start, cleared when it is stopped): it
  // sends go-tos until then, whatever the frames between them do.
  bool touring = false;

  // Whether ending what the camera does takes a stop: a motion in force, or a tour. A go-to is
  // never followed by one: a camera takes a stop as "cancel the preset travel".
  bool stopOwed() const { return touring || state == State::Moving; }
  // "touring", "moving", "to-preset", "stopped": for scripts and a gateway's state.
  const char* name() const;

  bool operator==(const CameraActivity& other) const;
  bool operator!=(const CameraActivity& other) const { return !(*this == other); }
};

// What `frame` leaves a camera doing that was doing `before`.
CameraActivity activityAfter(const CameraActivity& before, const DecodedFrame& frame);

}  // namespace ptztools

#endif
