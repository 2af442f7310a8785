// The host's command language: names for the module's command codes plus a few of the host's own
// (wait, quit). Used for command-line arguments and for lines read from standard input alike.
//
//   up down left right up-left up-right down-left down-right   moves at the stored speed
//   iris-open iris-close focus-near focus-far zoom-wide zoom-tele stop
//   function-9 function-17 function-19 function-20 function-23 function-24
//   goto N, set-preset N                         N: 0..255
//   speed PAN TILT                               host scale 0..255 each (0..100 is 1..63 on the
//   wire) tour P:PAN:TILT:DWELL ...                    1..255 stops; preset, speeds, dwell in
//   seconds tour-stop wait SECONDS                                 decimal, e.g. 0.5 quit
#ifndef TOOLS_PTZHOST_COMMAND_PARSER_H
#define TOOLS_PTZHOST_COMMAND_PARSER_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "PelcoD_Brastok.h"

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

// A command that cannot be understood; what() is one line naming the culprit.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a sequence of words into commands. Throws ParseError at the first fault, so that
// nothing is sent when any part of a command line is wrong.
std::vector<Command> parseCommands(const std::vector<std::string>& words);

// Splits a line on blanks; everything from '#' on is a comment.
std::vector<std::string> splitLine(const std::string& line);

// The command list for --help and the interactive "help".
std::string commandHelp();

// 'word' for an error message, with control characters (a stray arrow key) shown as \xNN so that
// the message cannot steer the terminal it is printed on.
std::string quoted(const std::string& word);

// Strict decimal parsing used for commands and options: digits only, within [min, max].
// Throws ParseError("bad <what> '<word>' (<min> to <max>)").
uint64_t parseNumber(const std::string& word, uint64_t min, uint64_t max, const std::string& what);

}  // namespace ptzhost

#endif
