/*
 * Draws the key summary, messages and the status line on a thread of its own, while the public
 * methods only change a shared Board under its mutex. They queue lines or set the redraw flag and
 * signal `changed`; the drawing thread takes that state under the lock, builds the status text and
 * writes with the lock released. begin starts the thread; end or the destructor sets `ending`,
 * after which the thread draws one last round and finishes.
 */
#include "ptzhost/keyboard_screen.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "core/os.h"
#include "pelcod_wire.h"

namespace ptzhost {

namespace {

const char kEraseRest[] = "\x1b[K";
constexpr std::size_t kUnknownWidth = 80;

}  // namespace

// Owned jointly by the screen and the drawing thread, so it lives until both have let go. The
// mutex guards everything but `write` and `columns`, which do not change after construction; that
// is why the thread can call `write` unlocked.
struct KeyboardScreen::Board {
  Board(Write w, Columns c) : write(std::move(w)), columns(std::move(c)) {}

  const Write write;
  const Columns columns;

  ptztools::Mutex mutex;
  ptztools::Condition changed;  // something to draw, or the end
  ptztools::Condition drawn;    // the drawing thread has finished
  StatusInfo status;
  SpeedSource speed;
  PanTilt lastSpeed;
  // The wire speeds of the last move frame, and the speed in force when it went out.
  PanTilt wireSpeed;
  std::optional<PanTilt> wireSpeedFor;
  std::string lastLineError;
  std::deque<std::pair<bool, std::string>> lines;  // above the status line: {error, text}
  bool redraw = false;
  bool drawing = false;  // between begin and the end
  bool ending = false;
  bool finished = false;
  bool failed = false;

  // One column short of the width: a line that fills the last column leaves some terminals
  // waiting to wrap, and the next carriage return would then land on a new line.
  std::size_t width() const {
    const std::size_t c = columns ? columns() : 0;
    // 80 columns give 79. A width of 1 counts as unknown, like 0, since one less would leave no
    // room at all.
    return c > 1 ? c - 1 : kUnknownWidth;
  }

  // Runs the source with the mutex held, so the source must not call back into this screen.
  PanTilt speedLocked() const { return speed ? PanTilt::fromWord(speed()) : lastSpeed; }

  StatusInfo currentLocked() const {
    StatusInfo now = status;
    now.speed = speedLocked();
    // After a speed change the wire speeds no longer match and are left out, until a move frame
    // goes out at the new speed or the old speed returns.
    if (wireSpeedFor && *wireSpeedFor == now.speed) now.wireSpeed = wireSpeed;
    return now;
  }

  // Text that already ends in a newline, such as a help block, gets no second one, so no blank row
  // appears above the status line.
  void lineLocked(bool error, const std::string& text) {
    std::string line = text;
    if (line.empty() || line.back() != '\n') line += '\n';
    lines.emplace_back(error, std::move(line));
    redraw = true;
  }

  // Sets the flag only; the caller must still signal `changed`.
  void redrawLocked() { redraw = true; }

  // Locks the mutex itself to record a failure, so it must be called with the mutex free. A failed
  // write to standard error is not counted.
  void put(bool error, const std::string& text) {
    if (!write(error, text) && !error) {
      std::lock_guard<ptztools::Mutex> lock(mutex);
      failed = true;
    }
  }

  // The drawing thread: takes what changed under the lock, writes it without.
  void draw() {
    std::unique_lock<ptztools::Mutex> lock(mutex);
    for (;;) {
      while (!ending && !redraw && lines.empty()) changed.waitFor(mutex, std::chrono::seconds(1));
      std::deque<std::pair<bool, std::string>> above;
      above.swap(lines);
      const bool statusToo = redraw;
      redraw = false;
      // Read in the same locked step as the queue, so lines queued before the end are still
      // written in the last round.
      const bool last = ending;
      const std::string text = cutToWidth(statusText(currentLocked(), width()), width());
      lock.unlock();

      for (const auto& line : above) {
        // Clears the status line so that the message takes over its row; the message's newline
        // then leaves a fresh row for the status.
        put(false, std::string("\r") + kEraseRest);
        put(line.first, line.second);
      }
      // Lines above have overwritten the status, so it is drawn again after them even when nothing
      // in it changed.
      if (statusToo || !above.empty() || last) put(false, "\r" + text + kEraseRest);
      if (last) put(false, "\n");

      lock.lock();
      if (last) {
        // Set after the last write, so that end() waits for the output and not merely for the
        // request.
        finished = true;
        drawn.notifyAll();
        return;
      }
    }
  }
};

KeyboardScreen::KeyboardScreen(Write write, Columns columns, uint64_t camera, uint32_t address)
    : board_(std::make_shared<Board>(std::move(write), std::move(columns))) {
  board_->status.camera = camera;
  board_->status.address = address;
}

// Does not wait. The thread keeps its own share of the board, and the lock is released before
// board_ gives up this one.
KeyboardScreen::~KeyboardScreen() {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  board_->ending = true;
  board_->drawing = false;
  board_->changed.notifyAll();
}

void KeyboardScreen::setSpeedSource(SpeedSource speed) {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  // Reads the old source one last time before it is replaced, so that an empty `speed` leaves its
  // final value on show.
  if (board_->speed) board_->lastSpeed = PanTilt::fromWord(board_->speed());
  board_->speed = std::move(speed);
}

void KeyboardScreen::setLatch(bool latch) {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  board_->status.latch = latch;
}

void KeyboardScreen::setTourGiven(bool given) {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  board_->status.tour = given ? StatusInfo::Tour::Ready : StatusInfo::Tour::None;
}

void KeyboardScreen::begin(const std::string& summary) {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  if (board_->drawing || board_->ending) return;
  board_->drawing = true;
  // Problems reported before begin are already in the queue and come out above the summary.
  board_->lines.emplace_back(false, wrapAtGroups(summary, board_->width()) + "\n");
  board_->redraw = true;
  // The thread holds the board, so that a thread stuck in a write may outlive the screen.
  ptztools::os::startThread([board = board_] { board->draw(); });
}

void KeyboardScreen::end(std::chrono::milliseconds bound) {
  std::unique_lock<ptztools::Mutex> lock(board_->mutex);
  // Returns at once when begin was not called or an earlier end() has already run.
  if (!board_->drawing) return;
  board_->ending = true;
  board_->changed.notifyAll();
  const auto deadline = ptztools::Clock::now() + bound;
  while (!board_->finished && ptztools::Clock::now() < deadline) {
    // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of spinning on waits of zero.
    board_->drawn.waitFor(board_->mutex, std::chrono::ceil<std::chrono::milliseconds>(
                                             deadline - ptztools::Clock::now()));
  }
  // `ending` stays set, so a later begin does nothing.
  board_->drawing = false;
}

void KeyboardScreen::frameSent(const ptztools::Written& sent) {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  Board& b = *board_;
  ++b.status.frames;
  {
    const ptztools::FrameBytes& bytes = sent.frame.bytes;
    b.status.lastFrame = bytes;
    const ptztools::DecodedFrame frame = ptztools::decodeFrame(bytes);
    // A motion frame with neither pan nor tilt carries no move, so the speeds of the last real
    // move are kept.
    if (frame.kind == ptztools::FrameKind::Motion && (frame.pan != 0 || frame.tilt != 0)) {
      b.wireSpeed = {frame.panSpeed, frame.tiltSpeed};
      b.wireSpeedFor = b.speedLocked();
    }
  }
  b.status.lastFrameFailed = !sent.error.empty();
  // A line that fails fails for every frame: one message per run of failures.
  if (!sent.error.empty() && sent.error != b.lastLineError) {
    b.lineLocked(true, "ptzhost: " + sent.error);
  }
  // Also stored when empty, which ends the run: the same error on frames 1, 2 and 4 with a good
  // frame 3 is printed for 1 and 4.
  b.lastLineError = sent.error;
  b.redrawLocked();
  b.changed.notifyAll();
}

void KeyboardScreen::commandDone(const ptztools::Command& command, const std::string& problem) {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  Board& b = *board_;
  if (!problem.empty()) {
    b.lineLocked(true, "ptzhost: " + problem);
  } else if (command.code == PTZ_START_TOUR) {
    b.status.tour = StatusInfo::Tour::Running;
  } else if (command.code == PTZ_STOP_TOUR && b.status.tour == StatusInfo::Tour::Running) {
    b.status.tour = StatusInfo::Tour::Ready;
  }
  b.redrawLocked();
  b.changed.notifyAll();
}

void KeyboardScreen::problem(const std::string& message) {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  board_->lineLocked(true, "ptzhost: " + message);
  board_->changed.notifyAll();
}

void KeyboardScreen::setMessage(const std::string& message) {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  // An unchanged message causes no drawing, so it can be set again on every key.
  if (board_->status.message == message) return;
  board_->status.message = message;
  board_->redrawLocked();
  board_->changed.notifyAll();
}

void KeyboardScreen::showHelp(const std::string& help) {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  board_->lineLocked(false, help);
  board_->changed.notifyAll();
}

void KeyboardScreen::refresh() {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  board_->redrawLocked();
  board_->changed.notifyAll();
}

bool KeyboardScreen::outputFailed() const {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  return board_->failed;
}

std::string KeyboardScreen::statusNow() const {
  std::lock_guard<ptztools::Mutex> lock(board_->mutex);
  return statusText(board_->currentLocked());
}

}  // namespace ptzhost
