// The commands a tool carries out on a camera, typed: built by the keyboard mode's keys and the
// gateway's requests, or read from the words of the command language (ptzhost's arguments and
// scripts, the REST body). A command that cannot be read is an error value with one line that
// names the culprit, never an exception: a bad command is an everyday thing.
#ifndef TOOLS_CORE_COMMANDS_H
#define TOOLS_CORE_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PelcoD_Brastok.h"
#include "core/arguments.h"

namespace ptztools {

struct Command {
  enum class Type {
    Control,  // one Control call: code, with `bytes` as its parameter when the code needs one
    Wait,
    Quit,
    Help,
  };
  Type type = Type::Control;
  int32_t code = 0;
  std::vector<uint8_t> bytes;  // goto/set-preset: {preset}; speed: {pan, tilt}; tour: a TourRequest
  double seconds = 0;          // wait
  std::string text;            // the command in words ("goto 3"), for messages

  bool operator==(const Command& other) const {
    return type == other.type && code == other.code && bytes == other.bytes &&
           seconds == other.seconds;
  }
};

// ---- typed commands ----

// A command of one Control call without a parameter: a move, a lens command, stop, a camera
// function, tour-stop. Null for any other code.
struct SimpleCommand {
  const char* name;  // its word: "left"
  int32_t code;
  const char* help;  // what it does: "pan left"
};
const SimpleCommand* simpleCommand(int32_t code);

// The commands as values; each carries its words for messages. `code` must be a simple one.
Command controlCommand(int32_t code);
Command gotoCommand(uint8_t preset);
Command setPresetCommand(uint8_t preset);
// Speeds on the host's scale (0..100 is 1..63 on the wire).
Command speedCommand(uint8_t pan, uint8_t tilt);
struct TourStop {
  uint8_t preset = 0;
  uint8_t pan = 0;
  uint8_t tilt = 0;
  uint8_t dwellSeconds = 0;
};
// 1 to 255 stops; more are left out.
Command tourCommand(const std::vector<TourStop>& stops);
Command waitCommand(double seconds);
Command quitCommand();
Command helpCommand();

// ---- the command language ----
//
// clang-format off
//   up down left right up-left up-right down-left down-right   moves at the stored speed
//   iris-open iris-close focus-near focus-far zoom-wide zoom-tele stop
//   function-9 function-17 function-19 function-20 function-23 function-24
//   goto N, set-preset N             N: 0..255
//   speed PAN TILT                   host scale 0..255 each (0..100 is 1..63 on the wire)
//   tour P:PAN:TILT:DWELL ...        1..255 stops; preset, speeds, dwell in seconds
//   tour-stop
//   wait SECONDS                     decimal, e.g. 0.5
//   help, quit
// clang-format on

// Parses a sequence of words into commands. The first fault makes the whole sequence an error,
// so that nothing is sent when any part of a command line is wrong.
Parsed<std::vector<Command>> parseCommands(const std::vector<std::string>& words);
// The same for one line of text: "goto 3", "tour 1:50:50:2 2:50:50:2" ('#' starts a comment).
Parsed<std::vector<Command>> parseCommandLine(std::string_view line);

// Splits a line on blanks; everything from '#' on is a comment.
std::vector<std::string> splitLine(std::string_view line);

// Speeds above this, on the host's scale, leave the Pelco-D range: the module passes them on as
// 0x40..0x9F on the wire.
constexpr uint8_t kTopHostSpeed = 100;

// What a speed word (low byte pan, high byte tilt, as the module keeps and stores it: 25700 in
// ini/PTZ.ini) means: "pan 100, tilt 100", on the host's scale.
std::string speedWordText(uint16_t word);

// True for a speed change or a tour with a pan or tilt speed above kTopHostSpeed.
bool leavesSpeedRange(const Command& command);

// Moves and lens commands: the camera goes on doing them until a stop.
bool isMotionCode(int32_t code);

// One entry of the command list, in the order help shows them.
struct CommandDescription {
  std::string syntax;  // "goto N"
  std::string help;    // what it does, one paragraph
};
const std::vector<CommandDescription>& commandList();

}  // namespace ptztools

#endif
