// What the keyboard mode shows: the key summary once, then one status line that is redrawn in
// place (carriage return, the line cut to the terminal's width, erase to its end), so that a held
// key never scrolls the screen. Problems and the key help are printed above it as lines of their
// own, and the status line is drawn again below them.
//
// Fed from three threads: the key loop (messages, help), the sender (what the module answered)
// and the transport's observer, which runs on whichever thread sends a frame (the module's tour
// thread too). Everything it writes goes out under one lock. The output is a plain stdio stream
// and the escape sequences are the common VT ones, so a console that understands those can show
// it too.
#ifndef TOOLS_PTZHOST_KEYBOARD_KEYBOARD_SCREEN_H
#define TOOLS_PTZHOST_KEYBOARD_KEYBOARD_SCREEN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "ptzhost/command_parser.h"
#include "ptzhost/keyboard/status_line.h"
#include "ptzhost/paced_transport.h"

namespace ptzhost {

class KeyboardScreen {
 public:
  using Columns = std::function<std::size_t()>;   // the terminal's width now, 0 when unknown
  using SpeedSource = std::function<uint16_t()>;  // the module's speed word in force

  KeyboardScreen(std::FILE* out, std::FILE* err, Columns columns, uint64_t camera,
                 uint32_t address);
  KeyboardScreen(const KeyboardScreen&) = delete;
  KeyboardScreen& operator=(const KeyboardScreen&) = delete;

  // Where the speed in force is read at each redraw; without one, the last speed read stays
  // shown (the driver is gone).
  void setSpeedSource(SpeedSource speed);
  void setLatch(bool latch);
  void setTourGiven(bool given);

  // The key summary, then the status line. Until then, and after end(), nothing is drawn.
  void begin(const std::string& summary);
  // Ends the status line (the cursor goes to the next line) and draws nothing more.
  void end();

  // The transport's observer. Any thread.
  void frameSent(const SentFrame& sent);
  // What the module made of a command from the keys; `problem` empty when it took it.
  void commandDone(const Command& command, const std::string& problem);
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
  void redrawLocked();
  void lineAboveLocked(std::FILE* stream, const std::string& text);
  void writeLocked(std::FILE* stream, const std::string& text);
  PanTilt speedLocked() const;
  // The status with the speed in force, and the wire speeds when they belong to it.
  StatusInfo currentLocked() const;

  mutable std::mutex mutex_;
  std::FILE* const out_;
  std::FILE* const err_;
  const Columns columns_;
  SpeedSource speed_;
  PanTilt lastSpeed_;
  StatusInfo status_;
  bool drawing_ = false;
  bool failed_ = false;
  // The wire speeds of the last move frame, and the speed in force when it went out.
  PanTilt wireSpeed_;
  std::optional<PanTilt> wireSpeedFor_;
  std::string lastLineError_;
};

}  // namespace ptzhost

#endif
