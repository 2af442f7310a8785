// ptzhost at the keyboard: a person drives the camera with the arrow keys and sees on one status
// line what the camera was sent. On the loop: standard input in raw mode (given back on every
// way out), its bytes through the key decoder (key_decoder.h), the key map (key_map.h) and the
// hold/latch controller (key_controller.h) into the outbox (command_outbox.h), one command at a
// time to the camera once the line has written the one before, and the screen (keyboard_screen.h), which
// also shows each frame the line wrote.
#ifndef TOOLS_PTZHOST_KEYBOARD_H
#define TOOLS_PTZHOST_KEYBOARD_H

#include <functional>
#include <memory>

#include "core/line.h"
#include "core/os.h"
#include "core/session.h"
#include "ptzhost/cli.h"
#include "ptzhost/command_outbox.h"
#include "ptzhost/key_controller.h"
#include "ptzhost/key_decoder.h"
#include "ptzhost/keyboard_screen.h"

namespace ptzhost {

class KeyboardMode {
 public:
  KeyboardMode(asio::io_context& io, const Options& options);
  ~KeyboardMode();
  KeyboardMode(const KeyboardMode&) = delete;
  KeyboardMode& operator=(const KeyboardMode&) = delete;

  // The line's observer: the screen shows each frame on the status line instead of printing it.
  void frameWritten(const ptztools::Written& written) { screen_.frameSent(written); }

  // Reads keys until q, Ctrl-D, a signal or the end of the terminal; then `done` runs, with the
  // outbox empty and the line idle. A terminal that cannot be put in raw mode is an error on
  // standard error and ends it at once.
  void run(ptztools::Camera& camera, ptztools::Line& line, std::function<void()> done);
  // A signal came: the keys' waiting commands are dropped (the shutdown stops the camera).
  void interrupt();
  // After the shutdown: ends the status line and gives the terminal back as it was. False when
  // the screen could not be written, the terminal not set up or a speed not stored.
  bool end();

 private:
  void read();
  void handle(const uint8_t* bytes, std::size_t size);
  void settle();
  void carryOut(const KeyController::Result& result);
  void sendNext();
  void arm();
  void finish(bool keepWaiting);

  asio::io_context& io_;
  const KeyboardOptions options_;
  KeyboardScreen screen_;
  KeyController controller_;
  KeyDecoder decoder_;
  CommandOutbox outbox_;
  ptztools::Timer timer_;
  std::unique_ptr<ptztools::os::RawTerminal> terminal_;
  std::unique_ptr<ptztools::os::StandardInput> input_;
  ptztools::Camera* camera_ = nullptr;
  ptztools::Line* line_ = nullptr;
  std::function<void()> done_;
  std::string notice_;
  bool sending_ = false;
  bool ending_ = false;
  bool failed_ = false;
  bool speedStoreReported_ = false;
  // A speed key steps from the speed asked for last while that is still on its way, so that
  // two quick presses make two steps.
  int speedsOnTheirWay_ = 0;
  PanTilt speedAsked_;
};

}  // namespace ptzhost

#endif
