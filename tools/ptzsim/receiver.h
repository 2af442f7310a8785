// The simulated camera's side of the line: what was found in the byte stream, applied and
// reported.
#ifndef TOOLS_PTZSIM_RECEIVER_H
#define TOOLS_PTZSIM_RECEIVER_H

#include <chrono>
#include <cstddef>
#include <string>

#include "core/frame_stream.h"
#include "core/frames.h"
#include "core/report.h"
#include "ptzsim/camera_model.h"

namespace ptzsim {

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

}  // namespace ptzsim

#endif
