#include "core/activity.h"

#include <gtest/gtest.h>

#include <vector>

namespace ptztools {
namespace {

using State = CameraActivity::State;

const FrameBytes kLeft = {0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67};
const FrameBytes kLeftSlower = {0xFF, 0x01, 0x00, 0x04, 0x13, 0x19, 0x31};
const FrameBytes kZoomTele = {0xFF, 0x01, 0x00, 0x20, 0x00, 0x00, 0x21};
const FrameBytes kStop = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
const FrameBytes kGoto5 = {0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D};
const FrameBytes kSetPreset3 = {0xFF, 0x01, 0x00, 0x03, 0x00, 0x03, 0x07};
const FrameBytes kClearAux1 = {0xFF, 0x01, 0x00, 0x0B, 0x00, 0x01, 0x0D};

struct SequenceCase {
  const char* name;
  bool touring;  // the module's tour runs throughout
  std::vector<FrameBytes> frames;
  State state;
  const FrameBytes* motion;  // the move in force, or null
  uint8_t preset;
  bool stopOwed;
};

// What a run of frames leaves a camera doing: the last standard frame decides what moves, a go-to
// ends a manual motion, the rest keep it; a tour owes a stop whatever its frames did.
TEST(CameraActivity, FollowsWhatTheFramesLeaveInForce) {
  const SequenceCase cases[] = {
      {"nothing sent", false, {}, State::Stopped, nullptr, 0, false},
      {"a move", false, {kLeft}, State::Moving, &kLeft, 0, true},
      {"a lens move", false, {kZoomTele}, State::Moving, &kZoomTele, 0, true},
      {"a move, then a stop", false, {kLeft, kStop}, State::Stopped, nullptr, 0, false},
      // The module's answer to a speed change during a plain move: the repeat is in force.
      {"a speed change", false, {kLeft, kStop, kLeftSlower}, State::Moving, &kLeftSlower, 0, true},
      {"a move, then a go-to", false, {kLeft, kGoto5}, State::ToPreset, nullptr, 5, false},
      {"a go-to, then a move", false, {kGoto5, kLeft}, State::Moving, &kLeft, 0, true},
      {"a store during a move", false, {kLeft, kSetPreset3}, State::Moving, &kLeft, 0, true},
      {"an auxiliary after a go-to",
       false,
       {kGoto5, kClearAux1},
       State::ToPreset,
       nullptr,
       5,
       false},
      {"a tour's go-to", true, {kGoto5}, State::ToPreset, nullptr, 5, true},
      {"a stop during a tour", true, {kGoto5, kStop}, State::Stopped, nullptr, 0, true},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    CameraActivity activity;
    activity.touring = c.touring;
    for (const FrameBytes& frame : c.frames) activity = activityAfter(activity, decodeFrame(frame));
    EXPECT_EQ(activity.state, c.state);
    EXPECT_EQ(activity.touring, c.touring);
    EXPECT_EQ(activity.motion.kind, c.motion ? FrameKind::Motion : FrameKind::Stop);
    if (c.motion) {
      EXPECT_EQ(activity.motion.bytes, *c.motion);
    }
    EXPECT_EQ(activity.preset, c.preset);
    EXPECT_EQ(activity.stopOwed(), c.stopOwed);
  }
}

TEST(CameraActivity, NamesTheStateATourFirst) {
  CameraActivity activity = activityAfter(CameraActivity{}, decodeFrame(kLeft));
  EXPECT_STREQ(activity.name(), "moving");
  activity.touring = true;
  EXPECT_STREQ(activity.name(), "touring");
  activity.touring = false;
  EXPECT_STREQ(activityAfter(activity, decodeFrame(kGoto5)).name(), "to-preset");
  EXPECT_STREQ(activityAfter(activity, decodeFrame(kStop)).name(), "stopped");
}

// The classes a line's queue orders frames by.
TEST(CameraActivity, TellsWhatEachFrameDoesToTheMotion) {
  EXPECT_EQ(frameEffect(decodeFrame(kLeft)), FrameEffect::Moves);
  EXPECT_EQ(frameEffect(decodeFrame(kStop)), FrameEffect::Stops);
  EXPECT_EQ(frameEffect(decodeFrame(kGoto5)), FrameEffect::Travels);
  EXPECT_EQ(frameEffect(decodeFrame(kSetPreset3)), FrameEffect::Keeps);
  EXPECT_EQ(frameEffect(decodeFrame(kClearAux1)), FrameEffect::Keeps);
}

}  // namespace
}  // namespace ptztools
