// The simulated camera: where it points, how it moves, what it remembers.
#ifndef TOOLS_PTZSIM_CAMERA_MODEL_H
#define TOOLS_PTZSIM_CAMERA_MODEL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "core/frames.h"

namespace ptzsim {

// A simulated Pelco-D camera: where it points, how it moves, what it remembers.
//
// Pan turns endlessly (0 to 360 degrees), tilt stops at -90 (straight down) and +90, zoom runs
// from 1x to 20x. A standard frame sets the whole motion at once (pan, tilt, zoom, focus and
// iris directions), as the protocol means it; the motion goes on until the next standard frame.
// A go-to-preset sends the camera to the stored position at its fast preset speed.
struct Pose {
  double pan = 0;   // degrees, [0, 360)
  double tilt = 0;  // degrees, [-90, 90]
  double zoom = 1;  // magnification, [1, 20]
};

// Degrees per second for a Pelco-D speed byte: 0x00 to 0x3F linearly up to about 100 deg/s,
// 0xFF ("turbo") 150 deg/s; values between are taken as 0x3F, the fastest ordinary speed.
double degreesPerSecond(uint8_t speed);

constexpr double kPresetDegreesPerSecond = 200.0;
constexpr double kZoomPerSecond = 4.0;  // magnification steps per second
constexpr double kLensPercentPerSecond = 25.0;

// "pan 12.3° tilt -4.0° zoom 1.0x"
std::string poseText(const Pose& pose);

// Where the camera's state stands under a frame in the log.
constexpr const char kStateIndent[] = "    ";

class CameraModel {
 public:
  // `address` -1 answers every address; otherwise only frames for that address act, as on a
  // shared RS-485 bus where every camera hears every frame.
  explicit CameraModel(int address = -1) : address_(address) {}

  struct Outcome {
    bool accepted = true;
    std::string note;  // what the camera did, when there is more to say than the frame's meaning
  };

  // Applies a frame received at `t` seconds (any steady time base, never going back).
  Outcome apply(const ptztools::DecodedFrame& frame, double t);

  // Brings the position up to `t`.
  void advance(double t);

  const Pose& pose() const { return pose_; }
  const std::map<int, Pose>& presets() const { return presets_; }
  const std::set<int>& auxiliaries() const { return aux_; }
  double focus() const { return focus_; }
  double iris() const { return iris_; }
  bool moving() const;

  // "pan 12.3° tilt -4.0° zoom 1.0x, panning left 78.4°/s"
  std::string stateText() const;
  // {"pan":12.3,"tilt":-4,"zoom":1,"focus":50,"iris":50,"motion":"panning left 78.4°/s"}
  std::string stateJson() const;
  // {"1":{"pan":..,"tilt":..,"zoom":..},...}
  std::string presetsJson() const;

 private:
  std::string motionText() const;
  void stopAll();

  int address_;
  double now_ = 0;
  bool started_ = false;
  Pose pose_;
  // Manual motion.
  int panDir_ = 0, tiltDir_ = 0, zoomDir_ = 0, focusDir_ = 0, irisDir_ = 0;
  double panRate_ = 0, tiltRate_ = 0;
  double focus_ = 50, iris_ = 50;
  // Travel to a preset: straight from `from_` to `to_` in `travelTime_` seconds.
  bool travelling_ = false;
  int travelPreset_ = 0;
  Pose from_, to_;
  double travelStart_ = 0, travelTime_ = 0;

  std::map<int, Pose> presets_;
  std::set<int> aux_;
};

}  // namespace ptzsim

#endif
