/*
 * Simulates the camera by dead reckoning: frames set directions and rates, or start a travel, and
 * the position is worked out when time is next advanced. Applying an accepted frame first brings
 * the position up to the frame's time, so the old motion is accounted for before the new one
 * replaces it. Manual motion and preset travel exclude each other, since starting either clears
 * both. The text and JSON functions don't advance time; a caller that wants the state at a given
 * moment advances to it first.
 */
#include "ptzsim/camera_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/report.h"
#include "pelcod_wire.h"

namespace ptzsim {

namespace {

// fmod keeps the sign, so -10 becomes -10 + 360 = 350. A tiny negative value can round to exactly
// 360 in that addition, and the last line turns it into 0 to keep the range half open.
double wrapPan(double degrees) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360.0;
  return d >= 360.0 ? 0.0 : d;
}

// The shorter way round from `from` to `to`, in [-180, 180).
double panDelta(double from, double to) {
  // Adding 540 keeps the dividend positive for two angles in [0, 360). From 350 to 10: 200 mod 360
  // - 180 = 20, across north. A half turn gives -180, so it goes left.
  double d = std::fmod(to - from + 540.0, 360.0) - 180.0;
  return d;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string rate(double degreesPerSecond) { return number(degreesPerSecond) + "\u00B0/s"; }

std::string poseJson(const Pose& p) {
  char text[96];
  std::snprintf(text, sizeof text, "{\"pan\":%.2f,\"tilt\":%.2f,\"zoom\":%.2f}", p.pan, p.tilt,
                p.zoom);
  return text;
}

}  // namespace

double degreesPerSecond(uint8_t speed) {
  // Turbo is tested before the clamp, which would otherwise lower it to the ordinary maximum.
  // Speed 49 gives 49 * 1.6 = 78.4.
  if (speed == PELCOD_SPEED_TURBO) return 150.0;
  const unsigned s = std::min<unsigned>(speed, PELCOD_SPEED_MAX);
  return s * 1.6;
}

bool CameraModel::moving() const {
  return travelling_ || panDir_ || tiltDir_ || zoomDir_ || focusDir_ || irisDir_;
}

void CameraModel::advance(double t) {
  // The first call only fixes the time base, so a late first frame does not count as elapsed
  // motion.
  if (!started_) {
    started_ = true;
    now_ = t;
    return;
  }
  if (t <= now_) return;
  const double dt = t - now_;
  now_ = t;
  if (travelling_) {
    // Progress is measured from the start of the travel, not added up step by step, so the number
    // of calls does not affect the path. A zero travel time, as when only the zoom differs,
    // completes at once and avoids dividing by zero.
    const double done = travelTime_ > 0 ? std::min(1.0, (t - travelStart_) / travelTime_) : 1.0;
    pose_.pan = wrapPan(from_.pan + panDelta(from_.pan, to_.pan) * done);
    pose_.tilt = from_.tilt + (to_.tilt - from_.tilt) * done;
    pose_.zoom = from_.zoom + (to_.zoom - from_.zoom) * done;
    if (done >= 1.0) {
      // Copying the target removes the rounding left by the interpolation.
      pose_ = to_;
      travelling_ = false;
    }
    return;
  }
  pose_.pan = wrapPan(pose_.pan + panDir_ * panRate_ * dt);
  pose_.tilt = std::clamp(pose_.tilt + tiltDir_ * tiltRate_ * dt, -90.0, 90.0);
  pose_.zoom = std::clamp(pose_.zoom + zoomDir_ * kZoomPerSecond * dt, 1.0, 20.0);
  focus_ = std::clamp(focus_ + focusDir_ * kLensPercentPerSecond * dt, 0.0, 100.0);
  iris_ = std::clamp(iris_ + irisDir_ * kLensPercentPerSecond * dt, 0.0, 100.0);
}

void CameraModel::stopAll() {
  panDir_ = tiltDir_ = zoomDir_ = focusDir_ = irisDir_ = 0;
  panRate_ = tiltRate_ = 0;
  travelling_ = false;
}

CameraModel::Outcome CameraModel::apply(const ptztools::DecodedFrame& f, double t) {
  using ptztools::FrameKind;
  Outcome outcome;
  // A frame for another address leaves the clock alone too; the next advance covers that time with
  // the unchanged motion.
  if (address_ >= 0 && f.address != address_) {
    outcome.accepted = false;
    outcome.note = "for address " + std::to_string(f.address) + ", not this camera";
    return outcome;
  }
  // Must come before the switch: a stop 2 s after a pan at 78.4 degrees per second still adds
  // 156.8 degrees, and a preset stores the position at `t`.
  advance(t);
  switch (f.kind) {
    case FrameKind::Motion:
      // A manual move takes over from a preset travel, from where the camera is now.
      stopAll();
      panDir_ = f.pan;
      tiltDir_ = f.tilt;
      zoomDir_ = f.zoom;
      focusDir_ = f.focus;
      irisDir_ = f.iris;
      panRate_ = degreesPerSecond(f.panSpeed);
      tiltRate_ = degreesPerSecond(f.tiltSpeed);
      if (f.camera || f.autoScan) outcome.note = "power and scan switches are not simulated";
      break;
    case FrameKind::Stop:
      stopAll();
      break;
    case FrameKind::SetPreset:
      presets_[f.argument] = pose_;
      outcome.note = "stored preset " + std::to_string(f.argument);
      break;
    case FrameKind::ClearPreset:
      outcome.note = presets_.erase(f.argument)
                         ? "cleared preset " + std::to_string(f.argument)
                         : "preset " + std::to_string(f.argument) + " was not stored";
      break;
    case FrameKind::GotoPreset: {
      const auto it = presets_.find(f.argument);
      if (it == presets_.end()) {
        outcome.note = "preset " + std::to_string(f.argument) + " is not stored; staying";
        break;
      }
      stopAll();
      from_ = pose_;
      // A copy, so storing or clearing this preset during the travel does not change the
      // destination.
      to_ = it->second;
      const double degrees =
          std::max(std::fabs(panDelta(from_.pan, to_.pan)), std::fabs(to_.tilt - from_.tilt));
      // The axis with the longer way sets the time and both arrive together: 90 degrees of pan and
      // 30 of tilt take 90 / 200 = 0.45 s.
      travelTime_ = degrees / kPresetDegreesPerSecond;
      travelStart_ = t;
      travelPreset_ = f.argument;
      travelling_ = true;
      outcome.note = "to " + poseText(to_);
      break;
    }
    case FrameKind::SetAux:
      aux_.insert(f.argument);
      break;
    case FrameKind::ClearAux:
      aux_.erase(f.argument);
      break;
    case FrameKind::Extended:
      outcome.note = "extended command not simulated";
      break;
  }
  return outcome;
}

std::string CameraModel::motionText() const {
  if (travelling_) return "moving to preset " + std::to_string(travelPreset_);
  std::string text;
  auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (panDir_) add(std::string("panning ") + (panDir_ > 0 ? "right " : "left ") + rate(panRate_));
  if (tiltDir_) add(std::string("tilting ") + (tiltDir_ > 0 ? "up " : "down ") + rate(tiltRate_));
  if (zoomDir_) add(zoomDir_ > 0 ? "zooming in" : "zooming out");
  if (focusDir_) add(focusDir_ > 0 ? "focusing far" : "focusing near");
  if (irisDir_) add(irisDir_ > 0 ? "opening iris" : "closing iris");
  return text.empty() ? "still" : text;
}

std::string poseText(const Pose& pose) {
  return "pan " + number(pose.pan) + "\u00B0 tilt " + number(pose.tilt) + "\u00B0 zoom " +
         number(pose.zoom) + "x";
}

std::string CameraModel::stateText() const { return poseText(pose_) + ", " + motionText(); }

std::string CameraModel::stateJson() const {
  char text[160];
  std::snprintf(
      text, sizeof text,
      "{\"pan\":%.2f,\"tilt\":%.2f,\"zoom\":%.2f,\"focus\":%.1f,\"iris\":%.1f,\"motion\":",
      pose_.pan, pose_.tilt, pose_.zoom, focus_, iris_);
  // The format ends after the motion key, so jsonString has to supply the value with its quotes.
  return text + ptztools::jsonString(motionText()) + "}";
}

std::string CameraModel::presetsJson() const {
  std::string out = "{";
  for (const auto& [id, pose] : presets_) {
    // A length above 1 means an entry already follows the brace. The map keeps the ids in numeric
    // order, 2 before 10.
    if (out.size() > 1) out += ",";
    out += "\"" + std::to_string(id) + "\":" + poseJson(pose);
  }
  return out + "}";
}

}  // namespace ptzsim
