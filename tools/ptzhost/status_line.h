// The keyboard mode's status line: the camera, the last frame and what it means, the speed, the
// tour and the count of frames, fitted to the terminal's width.
#ifndef TOOLS_PTZHOST_STATUS_LINE_H
#define TOOLS_PTZHOST_STATUS_LINE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/frames.h"
#include "ptzhost/speed_steps.h"

namespace ptzhost {

struct StatusInfo {
  enum class Tour { None, Ready, Running };

  uint64_t camera = 0;
  uint32_t address = 0;
  std::optional<ptztools::FrameBytes> lastFrame;
  bool lastFrameFailed = false;  // the line did not take it
  PanTilt speed;                 // in force, on the host's scale
  // The Pelco-D speeds of the last pan or tilt frame, when it went out at the speed in force:
  // the module alone knows the mapping, and its frames show it.
  std::optional<PanTilt> wireSpeed;
  Tour tour = Tour::None;
  std::size_t frames = 0;
  bool latch = false;
  std::string message;  // a prompt or a notice, shown first
};

// "camera 1 @1 | FF 01 00 04 31 31 67 pan left 49 | speed 78/78 (wire 49/49) | tour: none |
// 3 frames | hold". Within `columns` (0: no limit) the least useful fields go first: the mode,
// the wire speeds, the frame's bytes, the camera, the speed; the message, what the last frame
// did, the tour and the frame count stay (what is still too wide is cut when it is drawn).
std::string statusText(const StatusInfo& status, std::size_t columns = 0);

// The first `columns` characters of UTF-8 `text` (a character is one column here: the line holds
// no wide ones).
std::string cutToWidth(const std::string& text, std::size_t columns);

// `text` broken at double blanks into lines of at most `columns` characters where it can be.
std::string wrapAtGroups(const std::string& text, std::size_t columns);

}  // namespace ptzhost

#endif
