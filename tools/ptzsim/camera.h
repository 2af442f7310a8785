// The simulated camera: where it points, how it moves, what it remembers (the model), and its
// side of the line: each thing found in the byte stream applied to the model and reported (the
// receiver). And the pseudo-terminal that stands in for a serial line.
#ifndef TOOLS_PTZSIM_CAMERA_H
#define TOOLS_PTZSIM_CAMERA_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "core/frames.h"
#include "core/report.h"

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

// The simulated camera's side of the line: each thing found in the byte stream applied to the
// camera and reported (one line, or one JSON object, each), with the counts for the summary.
class Receiver {
 public:
  Receiver(ptztools::Reporter& reporter, CameraModel& camera)
      : reporter_(reporter), camera_(camera), start_(std::chrono::steady_clock::now()) {}

  // Seconds from the start to `at`: the time base of every report.
  double since(std::chrono::steady_clock::time_point at) const {
    return std::chrono::duration<double>(at - start_).count();
  }

  // A frame, a bad checksum or stray bytes, seen at `t` seconds.
  void event(const ptztools::StreamEvent& event, double t);

  // The path a host opens (--pty).
  void pseudoTerminal(const std::string& path);

  // The counts, the camera's position and its presets, at `t` seconds.
  void summary(double t);

 private:
  ptztools::Reporter& reporter_;
  CameraModel& camera_;
  std::chrono::steady_clock::time_point start_;
  std::size_t frames_ = 0, ignored_ = 0, badChecksums_ = 0, strayBytes_ = 0;
};

// A pseudo-terminal pair standing in for a serial line: the simulator reads the master end, a
// host opens the other end by its path as it would open a serial port.
class PseudoTerminal {
 public:
  // Creates the pair and puts the host's end in raw mode, so that a host that does not set the
  // line up itself still passes bytes unchanged. Throws std::runtime_error naming what failed.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int masterFd() const { return master_; }
  // The path a host opens, e.g. /dev/pts/3.
  const std::string& hostPath() const { return hostPath_; }

 private:
  int master_ = -1;
  // Our own handle on the host's end: without it the master reports an error (EIO on Linux)
  // whenever no host has the line open, and a host that reconnects would find a dead line.
  int hostEnd_ = -1;
  std::string hostPath_;
};

}  // namespace ptzsim

#endif
