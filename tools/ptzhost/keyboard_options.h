// The keyboard mode's part of ptzhost's command line, and the choice between the keyboard and
// the line mode.
//   --keys                  the keyboard mode (standard input must be a terminal)
//   --lines                 commands one per line from standard input, also at a terminal
//   --latch                 a move key starts the move, which goes on until another key
//   --release-ms N          a held move stops N ms after the key's last repeat (default 300)
//   --repeat-delay-ms N     the first press alone moves for N ms (default 700)
//   --tour P:PAN:TILT:DWELL ...   the tour that `t` starts
#ifndef TOOLS_PTZHOST_KEYBOARD_OPTIONS_H
#define TOOLS_PTZHOST_KEYBOARD_OPTIONS_H

#include <optional>
#include <string>

#include "core/arguments.h"
#include "core/commands.h"
#include "ptzhost/key_controller.h"

namespace ptzhost {

struct KeyboardOptions {
  enum class Choice { Automatic, Keys, Lines };
  Choice choice = Choice::Automatic;
  bool latch = false;
  HoldTimes times;
  std::optional<ptztools::Command> tour;
  std::string firstKeyboardOnly;  // the first option given that only the keyboard mode takes
};

// Takes the scanner's current option when it is one of the keyboard mode's (with its values);
// false when it is not. A bad value is the scanner's fault (ArgumentScanner::error).
bool parseKeyboardOption(ptztools::ArgumentScanner& args, KeyboardOptions& options);

// True for the keyboard mode: with --keys, or when standard input is a terminal and neither
// commands, --lines nor --json ask for lines. An error when the options contradict the mode
// they lead to.
ptztools::Parsed<bool> chooseKeyboard(const KeyboardOptions& options, bool commandsGiven, bool json,
                                      bool inputIsTerminal);

}  // namespace ptzhost

#endif
