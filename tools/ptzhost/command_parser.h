// The host's command language: names for the module's command codes plus a few of the host's own
// (wait, help, quit). Used for command-line arguments and for lines read from standard input alike.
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
#ifndef TOOLS_PTZHOST_COMMAND_PARSER_H
#define TOOLS_PTZHOST_COMMAND_PARSER_H

#include <cstdint>
#include <string>
#include <vector>

#include "PelcoD_Brastok.h"
#include "common/number_parser.h"

namespace ptzhost {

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
  std::string text;            // the command as written, for messages

  bool operator==(const Command& other) const {
    return type == other.type && code == other.code && bytes == other.bytes &&
           seconds == other.seconds;
  }
};

// Parses a sequence of words into commands. Throws ptztools::ParseError at the first fault, so
// that nothing is sent when any part of a command line is wrong.
std::vector<Command> parseCommands(const std::vector<std::string>& words);

// Speeds above this, on the host's scale, leave the Pelco-D range: the module passes them on as
// 0x40..0x9F on the wire.
constexpr uint8_t kTopHostSpeed = 100;

// True for a speed change or a tour with a pan or tilt speed above kTopHostSpeed.
bool leavesSpeedRange(const Command& command);

// Splits a line on blanks; everything from '#' on is a comment.
std::vector<std::string> splitLine(const std::string& line);

// One entry of the command list, in the order help shows them.
struct CommandDescription {
  std::string syntax;  // "goto N"
  std::string help;    // what it does; '\n' where the text form breaks the line
};
const std::vector<CommandDescription>& commandList();

}  // namespace ptzhost

#endif
