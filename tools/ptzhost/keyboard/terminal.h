// The terminal of the keyboard mode: keys are read from standard input, the screen is standard
// output. One implementation per platform (terminal_posix.cpp: termios).
#ifndef TOOLS_PTZHOST_KEYBOARD_TERMINAL_H
#define TOOLS_PTZHOST_KEYBOARD_TERMINAL_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/interrupts.h"
#include "ptzhost/keyboard/key_decoder.h"

namespace ptzhost {

bool standardInputIsTerminal();

// Writes all of `text` to standard output (standard error when `error`), without stdio's
// buffer and its lock; false when the output failed.
bool writeTerminal(bool error, const std::string& text);

// The width of the terminal (standard output's, else standard input's); 0 when unknown.
std::size_t terminalColumns();

// Standard input in raw mode from construction to destruction: each key as it is typed, no echo,
// no line editing. Ctrl-C still raises SIGINT, so that it ends the host as a signal does; the
// keys that would suspend the host or make it dump core (Ctrl-Z, Ctrl-\) are switched off: a
// stopped or crashed host cannot stop the camera.
class RawTerminal {
 public:
  // Throws std::runtime_error when standard input is not a terminal or refuses the settings.
  RawTerminal();
  // Restores the settings found at construction (what was typed and not read is dropped, so
  // that held keys do not spill into the shell).
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // The same restoring, for a process that is being forced to end while a RawTerminal lives:
  // from any thread, at most once in effect, and doing nothing when no RawTerminal lives.
  static void restoreNow();
};

// Bytes from standard input as they come.
class TerminalInput {
 public:
  explicit TerminalInput(const ptztools::Interrupts& interrupts) : interrupts_(interrupts) {}

  enum class Result { Bytes, TimedOut, Interrupted, Ended };

  // Waits until bytes have come (they are appended to `bytes`), until `until` has passed, a
  // signal comes or the terminal ends (hung up, closed).
  Result read(std::vector<uint8_t>& bytes, std::optional<KeyTime> until);

 private:
  const ptztools::Interrupts& interrupts_;
};

}  // namespace ptzhost

#endif
