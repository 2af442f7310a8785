// What each key does in the keyboard mode, in one table: the action, the key's name for the
// help, and the group the one-line summary shows it in. Camera keys are bound to the module's
// command codes, built as the commands "left", "zoom-tele", "stop" are, so that a key sends
// exactly what the command does.
//
// The layout: the arrow keys, the keypad without Num Lock, or on a laptop the block around k:
//     u i o        up-left   up   up-right
//     j k l        left      stop right
//     m , .        down-left down down-right
#ifndef TOOLS_PTZHOST_KEY_MAP_H
#define TOOLS_PTZHOST_KEY_MAP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/commands.h"
#include "ptzhost/key_decoder.h"

namespace ptzhost {

struct KeyAction {
  enum class Kind {
    None,             // a key without a meaning here: ignored
    Camera,           // `command`: a move, a lens command, stop, tour-stop
    Preset,           // a digit: go to preset `preset`, or set it after `p`
    SetPresetPrompt,  // `p`: the next digit sets a preset
    Cancel,           // Esc: forget a `p`
    SpeedDown,
    SpeedUp,
    StartTour,  // the tour given on the command line
    Help,
    Quit,
  };
  Kind kind = Kind::None;
  ptztools::Command command;  // Camera
  uint8_t preset = 0;         // Preset
};

// The action of `key` (pressed or released); Kind::None for a key that is not in the table.
const KeyAction& actionFor(const Key& key);

// The actions with every key bound to each, two of a group to a line:
// "  Left j / Right l  pan left / pan right".
std::string keyHelpText();
// Where the key list's texts start.
constexpr std::size_t kKeyHelpColumn = 20;

// The keys in one line, by group: "move: arrows keypad u i o j l m , .  stop: space k ...".
std::string keySummary();

}  // namespace ptzhost

#endif
