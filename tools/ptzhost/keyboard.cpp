/*
 * Drives the camera from raw terminal input on the io loop. Bytes pass from read() through
 * handle(), where decoder_ makes keys and controller_ makes commands, then through carryOut() into
 * outbox_, which sendNext() empties one command at a time. arm() sets a timer that enters handle()
 * again without bytes, so that overdue sequences and the controller's deadlines are settled.
 * sending_ marks a command in flight and ending_ stops further input. run() comes first, and end()
 * comes after the done callback.
 */
#include "ptzhost/keyboard.h"

#include <algorithm>

namespace ptzhost {
namespace {

const char kPresetPrompt[] = "set preset: press 0\u20139";

// An empty optional compares less than any time, so a plain std::min would pick "no deadline" over
// a real one.
std::optional<KeyTime> earliest(std::optional<KeyTime> a, std::optional<KeyTime> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

KeyboardMode::KeyboardMode(asio::io_context& io, const Options& options)
    : io_(io),
      options_(options.keyboard),
      screen_(ptztools::os::writeOutput, ptztools::os::terminalColumns, options.camera,
              options.address),
      controller_(options.keyboard.latch ? KeyController::Mode::Latch : KeyController::Mode::Hold,
                  options.keyboard.times, options.keyboard.tour),
      timer_(io) {
  screen_.setLatch(options_.latch);
  screen_.setTourGiven(options_.tour.has_value());
}

KeyboardMode::~KeyboardMode() = default;

void KeyboardMode::run(ptztools::Camera& camera, ptztools::Line& line, std::function<void()> done) {
  camera_ = &camera;
  line_ = &line;
  done_ = std::move(done);
  terminal_ = std::make_unique<ptztools::os::RawTerminal>();
  if (!terminal_->error().empty()) {
    ptztools::os::writeOutput(true, "ptzhost: " + terminal_->error() + "\n");
    failed_ = true;
    // input_ does not exist yet on this path, which is why finish() tests it before cancelling.
    finish(false);
    return;
  }
  screen_.setSpeedSource([&camera] { return camera.speed(); });
  screen_.begin(keySummary());
  input_ = std::make_unique<ptztools::os::StandardInput>(io_);
  read();
}

void KeyboardMode::read() {
  input_->read([this](const char* data, std::size_t size) {
    if (ending_) return;
    if (size == 0) {
      finish(false);  // the terminal ended (hung up, closed)
      return;
    }
    handle(reinterpret_cast<const uint8_t*>(data), size);
    if (!ending_) read();
  });
}

// Null `bytes` means the timer fired: nothing is decoded, but an overdue Esc is settled and the
// controller still gets its tick.
void KeyboardMode::handle(const uint8_t* bytes, std::size_t size) {
  const KeyTime now = KeyClock::now();
  std::vector<Key> keys;
  if (bytes != nullptr) {
    decoder_.feed(bytes, size, now, keys);
  } else {
    decoder_.expire(now, keys);
  }
  bool quit = false;
  for (const Key& key : keys) {
    if (key.released) {
      carryOut(controller_.release(actionFor(key)));
      continue;
    }
    // Chosen anew for each key, because carryOut() for the key before may have changed speedAsked_
    // and the count.
    const PanTilt base = speedsOnTheirWay_ > 0 ? speedAsked_ : PanTilt::fromWord(camera_->speed());
    // Read before press(), which may end the prompt.
    const bool prompting = controller_.presetPrompt();
    const KeyAction& action = actionFor(key);
    const KeyController::Result result = controller_.press(action, now, base);
    notice_ = result.notice;
    // A key that does nothing says so (after p, any key takes the p back: that is its action).
    if (!prompting && action.kind == KeyAction::Kind::None && key.code == KeyCode::Character)
      notice_ = std::string(1, key.character) + ": no action (? lists the keys)";
    carryOut(result);
    if (result.quit) {
      quit = true;
      break;
    }
  }
  carryOut(controller_.tick(now));
  // notice_ changes only on a press, so a timer pass or a release shows the last one again.
  screen_.setMessage(controller_.presetPrompt() ? kPresetPrompt : notice_);
  // What the user typed before q still goes out.
  if (quit || screen_.outputFailed()) {
    finish(quit);
    return;
  }
  arm();
}

void KeyboardMode::arm() {
  // An Esc read at 0 ms gives a decoder deadline of 100 ms; an earlier controller deadline wins,
  // and handle() then arms again for what is left.
  const std::optional<KeyTime> due = earliest(decoder_.deadline(), controller_.deadline());
  timer_.cancel();
  if (!due) return;
  timer_.expires_at(*due);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error && !ending_) handle(nullptr, 0);
  });
}

void KeyboardMode::carryOut(const KeyController::Result& result) {
  for (const ptztools::Command& command : result.commands) {
    if (command.code == PTZ_SET_SPEED) {
      speedAsked_ = {command.bytes[0], command.bytes[1]};
      ++speedsOnTheirWay_;
    }
    outbox_.post(command);
  }
  if (result.help) screen_.showHelp("Keys:\n" + keyHelpText());
  sendNext();
}

void KeyboardMode::sendNext() {
  // The callback at the end clears sending_ and calls again, so a call made meanwhile can simply
  // return.
  if (sending_) return;
  ptztools::Command command;
  if (!outbox_.take(command)) {
    if (ending_ && done_) {
      // The screen's own thread reads the speed from the driver, which the shutdown releases.
      screen_.setSpeedSource(nullptr);
      // Posted rather than called, since this can run inside run() or a key's handling.
      asio::post(io_, std::move(done_));
    }
    return;
  }
  sending_ = true;
  const std::string problem = camera_->execute(command);
  screen_.commandDone(command, problem);
  if (command.code == PTZ_SET_SPEED) {
    --speedsOnTheirWay_;
    // Said once: each step after a failed one would most likely fail the same way.
    if (!speedStoreReported_) {
      const ptztools::SpeedStoreCheck check = ptztools::checkSpeedStore(*camera_);
      if (!check.problem.empty()) {
        speedStoreReported_ = true;
        // A mere warning leaves failed_ alone, so end() can still return true.
        failed_ = failed_ || check.failed;
        screen_.problem((check.failed ? "" : "warning: ") + check.problem);
      }
    }
  }
  line_->whenIdle([this] {
    sending_ = false;
    sendNext();
  });
}

void KeyboardMode::finish(bool keepWaiting) {
  // The first call decides whether waiting commands are kept.
  if (ending_) return;
  ending_ = true;
  timer_.cancel();
  if (input_) input_->cancel();
  outbox_.close(keepWaiting);
  // With a command in flight this returns at once, and the line's idle callback carries the ending
  // on.
  sendNext();
}

void KeyboardMode::interrupt() { finish(false); }

bool KeyboardMode::end() {
  screen_.setSpeedSource(nullptr);  // the driver is gone (already so after the keys' end)
  screen_.end();
  terminal_.reset();
  return !failed_ && !screen_.outputFailed();
}

}  // namespace ptzhost
