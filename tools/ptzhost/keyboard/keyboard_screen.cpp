/*
 * Keeps the state behind the status line and redraws the line whenever a part of it changes. The
 * public methods take the mutex and then call the helpers ending in Locked, which expect it to be
 * held. The mutex is not recursive, so a helper must not call a public method, and neither may the
 * speed source or the width callback, which run under the lock. State set before begin() is kept
 * and appears in the first drawing.
 */
#include "ptzhost/keyboard/keyboard_screen.h"

#include <algorithm>

#include "pelcod_wire.h"

namespace ptzhost {
namespace {

// Carriage return, then the line; erase to the end of the line after it.
const char kEraseRest[] = "\x1b[K";
// Stands in when the width is reported as 0 or 1, where one column less would leave nothing to
// draw in.
constexpr std::size_t kUnknownWidth = 80;

}  // namespace

KeyboardScreen::KeyboardScreen(std::FILE* out, std::FILE* err, Columns columns, uint64_t camera,
                               uint32_t address)
    : out_(out), err_(err), columns_(std::move(columns)) {
  status_.camera = camera;
  status_.address = address;
}

void KeyboardScreen::setSpeedSource(SpeedSource speed) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The old source is read one last time before it is replaced, so it must still be valid during
  // this call.
  if (speed_) lastSpeed_ = PanTilt::fromWord(speed_());
  speed_ = std::move(speed);
}

void KeyboardScreen::setLatch(bool latch) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_.latch = latch;
}

void KeyboardScreen::setTourGiven(bool given) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_.tour = given ? StatusInfo::Tour::Ready : StatusInfo::Tour::None;
}

void KeyboardScreen::begin(const std::string& summary) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t columns = columns_ ? columns_() : 0;
  writeLocked(out_, wrapAtGroups(summary, columns > 1 ? columns - 1 : kUnknownWidth) + "\n");
  drawing_ = true;
  redrawLocked();
}

void KeyboardScreen::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!drawing_) return;
  // A last drawing leaves the final state on the screen before the cursor moves on.
  redrawLocked();
  writeLocked(out_, "\n");
  drawing_ = false;
}

void KeyboardScreen::frameSent(const SentFrame& sent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Frames that failed are counted too.
  ++status_.frames;
  if (sent.bytes.size() == PELCOD_FRAME_LENGTH) {
    ptztools::FrameBytes bytes;
    std::copy(sent.bytes.begin(), sent.bytes.end(), bytes.begin());
    status_.lastFrame = bytes;
    const ptztools::DecodedFrame frame = ptztools::decodeFrame(bytes);
    // Only frames that pan or tilt update the wire speeds; a stop or a lens frame leaves the last
    // pair in place.
    if (frame.kind == ptztools::FrameKind::Motion && (frame.pan != 0 || frame.tilt != 0)) {
      wireSpeed_ = {frame.panSpeed, frame.tiltSpeed};
      wireSpeedFor_ = speedLocked();
    }
  }
  status_.lastFrameFailed = !sent.error.empty();
  // A line that fails fails for every frame: one message per run of failures.
  if (!sent.error.empty() && sent.error != lastLineError_) {
    lineAboveLocked(err_, "ptzhost: " + sent.error);
  }
  // A frame that succeeds clears this, so the same error is reported again if it comes back later.
  lastLineError_ = sent.error;
  redrawLocked();
}

void KeyboardScreen::commandDone(const Command& command, const std::string& problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!problem.empty()) {
    lineAboveLocked(err_, "ptzhost: " + problem);
  } else if (command.code == PTZ_START_TOUR) {
    status_.tour = StatusInfo::Tour::Running;
  } else if (command.code == PTZ_STOP_TOUR && status_.tour == StatusInfo::Tour::Running) {
    status_.tour = StatusInfo::Tour::Ready;
  }
  redrawLocked();
}

void KeyboardScreen::problem(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  lineAboveLocked(err_, "ptzhost: " + message);
  redrawLocked();
}

void KeyboardScreen::setMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The key loop calls this on every pass; an unchanged message costs no redraw.
  if (status_.message == message) return;
  status_.message = message;
  redrawLocked();
}

void KeyboardScreen::showHelp(const std::string& help) {
  std::lock_guard<std::mutex> lock(mutex_);
  lineAboveLocked(out_, help);
  redrawLocked();
}

void KeyboardScreen::refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  redrawLocked();
}

bool KeyboardScreen::outputFailed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

std::string KeyboardScreen::statusNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusText(currentLocked());
}

PanTilt KeyboardScreen::speedLocked() const {
  return speed_ ? PanTilt::fromWord(speed_()) : lastSpeed_;
}

StatusInfo KeyboardScreen::currentLocked() const {
  StatusInfo status = status_;
  status.speed = speedLocked();
  // If the last move went out at 78/78 with wire speeds 49/49 and the speed is now 80/80, the pair
  // no longer belongs to it and is left out until the next move.
  if (wireSpeedFor_ && *wireSpeedFor_ == status.speed) status.wireSpeed = wireSpeed_;
  return status;
}

void KeyboardScreen::redrawLocked() {
  if (!drawing_) return;
  // One column short of the width: a line that fills the last column leaves some terminals
  // waiting to wrap, and the next carriage return would then land on a new line.
  const std::size_t columns = columns_ ? columns_() : 0;
  const std::size_t width = columns > 1 ? columns - 1 : kUnknownWidth;
  writeLocked(out_, "\r" + cutToWidth(statusText(currentLocked()), width) + kEraseRest);
}

// Clears the status line, then writes the text over it with a closing newline, so that the cursor
// stands on a fresh row. Callers redraw afterwards.
void KeyboardScreen::lineAboveLocked(std::FILE* stream, const std::string& text) {
  if (drawing_) writeLocked(out_, std::string("\r") + kEraseRest);
  std::string lines = text;
  if (lines.empty() || lines.back() != '\n') lines += '\n';
  writeLocked(stream, lines);
}

void KeyboardScreen::writeLocked(std::FILE* stream, const std::string& text) {
  // Flushing each write keeps the two streams in order: the erase reaches the terminal before an
  // error line does.
  if (std::fputs(text.c_str(), stream) < 0 || std::fflush(stream) != 0) {
    // Only the screen's own stream counts, and the flag stays set, which ends the key loop.
    // Clearing the stream's error state lets later writes be tried.
    if (stream == out_) failed_ = true;
    std::clearerr(stream);
  }
}

}  // namespace ptzhost
