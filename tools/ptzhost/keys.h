// The keyboard mode's keys, from the bytes a terminal sends to the host's commands: the decoder
// (escape sequences to keys), the key map (keys to actions), the speed steps, the hold/latch
// controller (actions and time to commands), the outbox (commands waiting for the line) and the
// mode's options. None of it reads a terminal or a clock: bytes and times are handed in, so that
// any console reader (a POSIX terminal, Windows console input records) and any test can feed
// it. Where a key press becomes a frame: keys.h (this file) makes the command, session.h sends
// it through the module.
#ifndef TOOLS_PTZHOST_KEYS_H
#define TOOLS_PTZHOST_KEYS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"

namespace ptzhost {

using ptztools::Command;
using ptztools::isMotionCode;

// ---- keys from bytes ----
// Bytes from a terminal turned into keys: printable characters, the arrow and keypad keys (which
// a terminal sends as escape sequences) and a lone Esc. Everything else a terminal may send
// (function keys, Alt combinations, mouse reports, bytes of other alphabets) is passed over
// whole, so that no part of an unknown sequence is read as a key of its own.
//
// No terminal calls here: the bytes come from whatever reads the console, with the time they
// arrived, so that a test can feed them with a clock of its own.

using KeyClock = std::chrono::steady_clock;
using KeyTime = KeyClock::time_point;

enum class KeyCode {
  Character,  // a printable ASCII character, space included
  Up,
  Down,
  Left,
  Right,
  Home,        // the keypad's 7 without Num Lock
  PageUp,      // 9
  End,         // 1
  PageDown,    // 3
  Center,      // 5
  Escape,      // Esc on its own
  Interrupt,   // Ctrl-C, where the console hands it over as a byte
  EndOfInput,  // Ctrl-D
};

struct Key {
  KeyCode code = KeyCode::Character;
  char character = 0;  // for KeyCode::Character

  bool operator==(const Key& other) const {
    return code == other.code && character == other.character;
  }
};

class KeyDecoder {
 public:
  // An Esc that nothing follows within this time is the Esc key; a terminal sends the bytes of
  // a sequence together, and a link that splits them rarely delays the rest this long.
  static constexpr std::chrono::milliseconds kEscapeWait{100};

  // Decodes bytes that arrived at `now` and appends the keys they complete. A sequence begun
  // long enough ago is settled first, as expire() would.
  void feed(const uint8_t* bytes, std::size_t count, KeyTime now, std::vector<Key>& keys);

  // Settles a sequence begun at least kEscapeWait before `now`: a lone Esc becomes the Escape
  // key, a sequence cut short is dropped.
  void expire(KeyTime now, std::vector<Key>& keys);

  // When expire() has something to settle; nothing while no sequence is open.
  std::optional<KeyTime> deadline() const;

 private:
  enum class State { Ground, Escape, ControlSequence, SingleShift, ConsoleFunctionKey };
  void ground(uint8_t byte, KeyTime now, std::vector<Key>& keys);
  void finishControlSequence(uint8_t final, std::vector<Key>& keys);

  State state_ = State::Ground;
  KeyTime escapeAt_{};
  std::string parameters_;  // of a control sequence, bounded
};

// ---- the key map ----
// What each key does in the keyboard mode, in one table: the action, the key's name for the
// help, and the group the one-line summary shows it in. Camera keys are bound to the host's own
// command words ("left", "zoom-tele", "stop"), so that a key sends exactly what the command does.
//
// The layout: the arrow keys, the keypad without Num Lock, or on a laptop the block around k:
//     u i o        up-left   up   up-right
//     j k l        left      stop right
//     m , .        down-left down down-right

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
  Command command;     // Camera
  uint8_t preset = 0;  // Preset
};

// The action of `key`; Kind::None for a key that is not in the table.
const KeyAction& actionFor(const Key& key);

// The actions with every key bound to each, two of a group to a line:
// "  Left j / Right l  pan left / pan right".
std::string keyHelpText();
// Where the key list's texts start.
constexpr std::size_t kKeyHelpColumn = 20;

// The keys in one line, by group: "move: arrows keypad u i o j l m , .  stop: space k ...".
std::string keySummary();

// ---- speed steps ----
// The speed keys' steps: pan and tilt together through 0, 10, 20 ... 100 on the host's scale.
// The module maps 0..100 onto the Pelco-D speeds 1..63, so each step moves the camera's speed by
// 6 or 7 of 63, a difference one sees. The keys stay inside that range: above 100 the wire
// value leaves the Pelco-D speeds.

// Pan speed in the low byte, tilt speed in the high byte, as the module keeps them.
struct PanTilt {
  uint8_t pan = 0;
  uint8_t tilt = 0;
  static PanTilt fromWord(uint16_t word) {
    return {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
  }
  bool operator==(const PanTilt& other) const { return pan == other.pan && tilt == other.tilt; }
};

// The next step faster than both speeds (or slower than both), the same for both axes; nothing
// when there is no step beyond them.
std::optional<PanTilt> steppedSpeed(PanTilt speed, bool faster);

// ---- hold and latch ----
// What the keys make the camera do, and when: hold-to-move or latched moves, the preset keys,
// the speed keys and the tour keys, turned into the host's commands.
//
// Hold-to-move. A terminal reports no key releases, only the key's auto-repeat while it is held:
// one press, a pause (the repeat delay, about half a second), then a press every few tens of
// milliseconds. So a move key starts the move, each repeat keeps it going, and a stop follows
// once no repeat has come for the release time. The first press alone is kept going until the
// repeat delay has passed, or the camera would stop and start again before the repeats begin.
// A different move key changes the direction at once, without a stop in between: a Pelco-D
// motion frame states the whole motion, so the new one replaces the old.
//
// Latched moves (--latch): a move key starts the move, and it goes on until the stop key or a
// key that commands the camera otherwise.
//
// Nothing here reads a clock: every call is given the time, so that a test can drive it.

struct HoldTimes {
  // How long a held move goes on after the last repeat.
  std::chrono::milliseconds release{300};
  // How long the first press alone keeps the move going: longer than the terminal's repeat
  // delay (X11 waits 660 ms by default, most desktops 500 or 600).
  std::chrono::milliseconds repeatDelay{700};
};

class KeyController {
 public:
  enum class Mode { Hold, Latch };

  // `tour`: the tour command for the tour key, if one was given.
  KeyController(Mode mode, HoldTimes times, std::optional<Command> tour);

  struct Result {
    std::vector<Command> commands;  // for the camera, in this order
    bool quit = false;
    bool help = false;
    std::string notice;  // something to tell the user on the status line
  };

  // The action of a key pressed at `now`. `speed`: the speed in force, which the speed keys
  // step from.
  Result press(const KeyAction& action, KeyTime now, PanTilt speed);

  // Time has passed: the stop of a held move whose repeats have ended.
  Result tick(KeyTime now);

  // When tick() has something to do; nothing while no move is held.
  std::optional<KeyTime> deadline() const;

  // True after `p`, until the next key.
  bool presetPrompt() const { return prompt_; }

  // The move the keys keep going (held or latched), as its command code; 0 when none.
  int32_t motion() const { return moving_ ? motion_.code : 0; }

  Mode mode() const { return mode_; }

 private:
  void startMotion(const Command& command, KeyTime now, Result& result);
  // A key that commands the camera otherwise ends the move the keys keep going.
  void endMotion(Result& result);
  void stepSpeed(bool faster, PanTilt speed, Result& result);

  const Mode mode_;
  const HoldTimes times_;
  const std::optional<Command> tour_;
  bool moving_ = false;
  Command motion_;
  KeyTime pressedAt_{};
  KeyTime lastSeen_{};
  bool repeated_ = false;
  bool prompt_ = false;
};

// ---- the outbox ----
// The keys' commands on their way to the camera: they wait here until the line has written the
// frames of the one before.
//
// The line carries one frame per frame time (29 ms at 2400 bps) and the transport waits for it;
// the keys come whenever they come, a held key 30 times a second. So the commands wait here, and
// moves that the line has not taken yet give way to newer ones: at most one move waits at any
// time, the latest, since a Pelco-D motion frame replaces the one before it anyway. A stop also
// makes a waiting move pointless and takes its place. Stops and every other command (presets,
// speed, tour) keep their order, and stops are never dropped; another command is only not
// queued twice in a row (a held preset key repeats it 30 times a second).

class CommandOutbox {
 public:
  void post(const Command& command);

  // The next command, taken out; false when none waits or the outbox is closed and empty.
  bool take(Command& command);

  // No more commands. `keepWaiting`: what waits is still sent (the user quit after typing
  // it); otherwise it is dropped (a signal ends the host, whose shutdown stops the camera).
  void close(bool keepWaiting);
  bool closed() const { return closed_; }

  // What waits, oldest first.
  const std::deque<Command>& waiting() const { return waiting_; }

 private:
  std::deque<Command> waiting_;
  bool closed_ = false;
};

// ---- options ----
// The keyboard mode's part of ptzhost's command line, and the choice between the keyboard and
// the line mode.
//   --keys                  the keyboard mode (standard input must be a terminal)
//   --lines                 commands one per line from standard input, also at a terminal
//   --latch                 a move key starts the move, which goes on until another key
//   --release-ms N          a held move stops N ms after the key's last repeat (default 300)
//   --repeat-delay-ms N     the first press alone moves for N ms (default 700)
//   --tour P:PAN:TILT:DWELL ...   the tour that `t` starts

struct KeyboardOptions {
  enum class Choice { Automatic, Keys, Lines };
  Choice choice = Choice::Automatic;
  bool latch = false;
  HoldTimes times;
  std::optional<Command> tour;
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
