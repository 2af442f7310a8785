// ptzhost at the keyboard: a person drives the camera with the arrow keys and sees on one status
// line what the camera was sent. The pieces: the terminal (raw, restored on every way out), the
// key decoder, the key map, the hold/latch controller, the outbox and the sender thread before
// the transport, and the screen, which is also the transport's observer.
#ifndef TOOLS_PTZHOST_KEYBOARD_KEYBOARD_MODE_H
#define TOOLS_PTZHOST_KEYBOARD_KEYBOARD_MODE_H

#include <memory>

#include "common/interrupts.h"
#include "ptzhost/options.h"
#include "ptzhost/paced_transport.h"
#include "ptzhost/session.h"

namespace ptzhost {

class KeyboardMode {
 public:
  explicit KeyboardMode(const Options& options);
  ~KeyboardMode();
  KeyboardMode(const KeyboardMode&) = delete;
  KeyboardMode& operator=(const KeyboardMode&) = delete;

  // For the transport: the screen shows each frame on the status line instead of printing it.
  PacedTransport::Observer observer();

  // Reads keys until q, Ctrl-D, a signal or the end of the terminal; then stops what the keys
  // started (Session::shutdown), ends the status line and gives the terminal back as it was.
  // False when the screen could not be written.
  bool run(Session& session, const ptztools::Interrupts& interrupts);

 private:
  struct Parts;  // the options and the screen
  std::unique_ptr<Parts> parts_;
};

}  // namespace ptzhost

#endif
