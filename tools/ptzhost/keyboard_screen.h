// What the keyboard mode shows: the key summary once, then one status line (status_line.h)
// redrawn in place, so that a held key never scrolls the screen. Problems and the key help are
// printed above it.
#ifndef TOOLS_PTZHOST_KEYBOARD_SCREEN_H
#define TOOLS_PTZHOST_KEYBOARD_SCREEN_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/frames.h"
#include "core/line.h"
#include "ptzhost/key_map.h"
#include "ptzhost/speed_steps.h"
#include "ptzhost/status_line.h"

namespace ptzhost {

// What the keyboard mode shows: the key summary once, then one status line that is redrawn in
// place (carriage return, the line cut to the terminal's width, erase to its end), so that a held
// key never scrolls the screen. Problems and the key help are printed above it as lines of their
// own, and the status line is drawn again below them.
//
// Fed on the loop (keys, what the module answered, the frames the line wrote); those only change
// what is to be shown, and a drawing thread of the screen's own does the writing. A terminal that
// does not take output (a stalled remote link) then holds up nothing but the drawing: the keys are
// still read, a released move still stops, and the transport still sends. The escape sequences are
// the common VT ones, so a console that understands those can show it too.
class KeyboardScreen {
 public:
  // Writes text to the terminal, to standard error when `error`; false when the output failed.
  using Write = std::function<bool(bool error, const std::string& text)>;
  using Columns = std::function<std::size_t()>;   // the terminal's width now, 0 when unknown
  using SpeedSource = std::function<uint16_t()>;  // the module's speed word in force

  KeyboardScreen(Write write, Columns columns, uint64_t camera, uint32_t address);
  // Ends the drawing if end() did not; a drawing thread stuck in a write is left to the end of
  // the process rather than waited for.
  ~KeyboardScreen();
  KeyboardScreen(const KeyboardScreen&) = delete;
  KeyboardScreen& operator=(const KeyboardScreen&) = delete;

  // Where the speed in force is read for each drawing; without one, the last speed read stays
  // shown (the driver is gone).
  void setSpeedSource(SpeedSource speed);
  void setLatch(bool latch);
  void setTourGiven(bool given);

  // Starts the drawing: the key summary, then the status line. Nothing is drawn before.
  void begin(const std::string& summary);
  // Draws what is still to be drawn, ends the status line (the cursor goes to the next line)
  // and draws nothing more. Waits for that at most `bound`.
  void end(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

  // The line's observer.
  void frameSent(const ptztools::Written& sent);
  // What the module made of a command from the keys; `problem` empty when it took it.
  void commandDone(const ptztools::Command& command, const std::string& problem);
  // A line on standard error above the status line: "ptzhost: <message>".
  void problem(const std::string& message);
  // A prompt or a notice at the start of the status line; empty to clear it.
  void setMessage(const std::string& message);
  // The full key help above the status line.
  void showHelp(const std::string& help);
  // Draws the status line again (the speed may have changed).
  void refresh();

  // True once writing to the terminal failed: nobody sees the keys' effect any more.
  bool outputFailed() const;

  // The status line as it would be drawn now, uncut.
  std::string statusNow() const;

 private:
  struct Board;  // what is to be shown, shared with the drawing thread
  std::shared_ptr<Board> board_;
};

}  // namespace ptzhost

#endif
