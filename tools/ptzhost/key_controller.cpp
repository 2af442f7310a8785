#include "ptzhost/key_controller.h"

#include <algorithm>

namespace ptzhost {

using ptztools::Command;

namespace {

using Kind = KeyAction::Kind;

// The module repeats a running plain move (up, down, left, right) at a new speed by itself; a
// diagonal keeps its old speed until its next frame.
bool isDiagonal(int32_t code) { return code >= PTZ_UP_LEFT && code <= PTZ_DOWN_RIGHT; }

}  // namespace

KeyController::KeyController(Mode mode, HoldTimes times, std::optional<Command> tour)
    : mode_(mode), times_(times), tour_(std::move(tour)) {}

KeyController::Result KeyController::press(const KeyAction& action, KeyTime now, PanTilt speed) {
  Result result;
  if (prompt_) {
    // The key after `p`: a digit sets that preset; any other key only takes the `p` back.
    prompt_ = false;
    if (action.kind == Kind::Preset) {
      endMotion(result);
      result.commands.push_back(ptztools::setPresetCommand(action.preset));
    } else if (action.kind == Kind::Quit) {
      result.quit = true;
    }
    return result;
  }

  switch (action.kind) {
    case Kind::None:
    case Kind::Cancel:
      break;
    case Kind::Camera:
      if (ptztools::isMotionCode(action.command.code)) {
        startMotion(action.command, now, result);
      } else if (action.command.code == PTZ_STOP) {
        moving_ = false;
        result.commands.push_back(action.command);  // also when nothing moves: asked for
      } else {
        endMotion(result);
        result.commands.push_back(action.command);
      }
      break;
    case Kind::Preset:
      endMotion(result);
      result.commands.push_back(ptztools::gotoCommand(action.preset));
      break;
    case Kind::SetPresetPrompt:
      prompt_ = true;
      break;
    case Kind::SpeedDown:
    case Kind::SpeedUp:
      stepSpeed(action.kind == Kind::SpeedUp, speed, result);
      break;
    case Kind::StartTour:
      if (!tour_) {
        result.notice = "no tour: start ptzhost with --tour P:PAN:TILT:DWELL ...";
      } else {
        endMotion(result);
        result.commands.push_back(*tour_);
      }
      break;
    case Kind::Help:
      result.help = true;
      break;
    case Kind::Quit:
      result.quit = true;
      break;
  }
  return result;
}

void KeyController::startMotion(const Command& motion, KeyTime now, Result& result) {
  if (moving_ && motion_.code == motion.code) {
    // The same key again: the terminal's repeat of a held key. Nothing new for the camera.
    lastSeen_ = now;
    repeated_ = true;
    return;
  }
  moving_ = true;
  motion_ = motion;
  pressedAt_ = lastSeen_ = now;
  repeated_ = false;
  result.commands.push_back(motion);
}

void KeyController::endMotion(Result& result) {
  if (!moving_) return;
  moving_ = false;
  result.commands.push_back(ptztools::controlCommand(PTZ_STOP));
}

void KeyController::stepSpeed(bool faster, PanTilt speed, Result& result) {
  const std::optional<PanTilt> next = steppedSpeed(speed, faster);
  if (!next) {
    result.notice = faster ? "fastest speed already" : "slowest speed already";
    return;
  }
  result.commands.push_back(ptztools::speedCommand(next->pan, next->tilt));
  if (moving_ && isDiagonal(motion_.code)) result.commands.push_back(motion_);
}

KeyController::Result KeyController::release(const KeyAction& action) {
  Result result;
  if (mode_ == Mode::Hold && moving_ && action.kind == Kind::Camera &&
      action.command.code == motion_.code) {
    endMotion(result);
  }
  return result;
}

KeyController::Result KeyController::tick(KeyTime now) {
  Result result;
  const std::optional<KeyTime> due = deadline();
  if (due && now >= *due) endMotion(result);
  return result;
}

std::optional<KeyTime> KeyController::deadline() const {
  if (!moving_ || mode_ == Mode::Latch) return std::nullopt;
  if (repeated_) return lastSeen_ + times_.release;
  return pressedAt_ + std::max(times_.repeatDelay, times_.release);
}

}  // namespace ptzhost
