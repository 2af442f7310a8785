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
#ifndef TOOLS_PTZHOST_KEY_CONTROLLER_H
#define TOOLS_PTZHOST_KEY_CONTROLLER_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "ptzhost/key_decoder.h"
#include "ptzhost/key_map.h"
#include "ptzhost/speed_steps.h"

namespace ptzhost {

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
  KeyController(Mode mode, HoldTimes times, std::optional<ptztools::Command> tour);

  struct Result {
    std::vector<ptztools::Command> commands;  // for the camera, in this order
    bool quit = false;
    bool help = false;
    std::string notice;  // something to tell the user on the status line
  };

  // The action of a key pressed at `now`. `speed`: the speed in force, which the speed keys
  // step from.
  Result press(const KeyAction& action, KeyTime now, PanTilt speed);

  // The key of `action` was let go: a move held with it stops at once. Only where the console
  // reports releases; a terminal's keys end by the release time.
  Result release(const KeyAction& action);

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
  void startMotion(const ptztools::Command& command, KeyTime now, Result& result);
  // A key that commands the camera otherwise ends the move the keys keep going.
  void endMotion(Result& result);
  void stepSpeed(bool faster, PanTilt speed, Result& result);

  const Mode mode_;
  const HoldTimes times_;
  const std::optional<ptztools::Command> tour_;
  bool moving_ = false;
  ptztools::Command motion_;
  KeyTime pressedAt_{};
  KeyTime lastSeen_{};
  bool repeated_ = false;
  bool prompt_ = false;
};

}  // namespace ptzhost

#endif
