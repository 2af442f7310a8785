/*
 * Turns words into Command values, with the code and parameter bytes for a Control call, and
 * supplies the command list for the help. splitLine makes the words of an input line;
 * parseCommands walks through them from left to right, each command taking as many as it needs,
 * and throws at the first fault. leavesSpeedRange reads the byte layouts that parseCommands
 * writes, so the two have to change together. The commands without a parameter share one table
 * between parser and help; the others are written out in both.
 */
#include "ptzhost/command_parser.h"

#include <cctype>
#include <optional>
#include <sstream>

namespace ptzhost {
namespace {

using ptztools::ParseError;
using ptztools::parseNumber;
using ptztools::quoted;

// One row gives a command its name for the parser, its code for the Control call and its line in
// the help, so adding a row is enough for a new command without a parameter.
struct SimpleCommand {
  const char* name;
  int32_t code;
  const char* help;
};

// Commands that are one Control call with no parameter.
constexpr SimpleCommand kSimple[] = {
    {"up", PTZ_UP, "tilt up"},
    {"down", PTZ_DOWN, "tilt down"},
    {"left", PTZ_LEFT, "pan left"},
    {"right", PTZ_RIGHT, "pan right"},
    {"up-left", PTZ_UP_LEFT, "tilt up and pan left"},
    {"up-right", PTZ_UP_RIGHT, "tilt up and pan right"},
    {"down-left", PTZ_DOWN_LEFT, "tilt down and pan left"},
    {"down-right", PTZ_DOWN_RIGHT, "tilt down and pan right"},
    {"iris-open", PTZ_IRIS_OPEN, "open the iris"},
    {"iris-close", PTZ_IRIS_CLOSE, "close the iris"},
    {"focus-near", PTZ_FOCUS_NEAR, "focus nearer"},
    {"focus-far", PTZ_FOCUS_FAR, "focus farther"},
    {"zoom-wide", PTZ_ZOOM_WIDE, "zoom out"},
    {"zoom-tele", PTZ_ZOOM_TELE, "zoom in"},
    {"stop", PTZ_STOP, "stop moving (after function-9: leave preset programming)"},
    {"function-9", PTZ_CAMERA_FUNCTION_9, "camera function 9: set preset 5"},
    {"function-17", PTZ_CAMERA_FUNCTION_17, "camera function 17: set preset 4"},
    {"function-19", PTZ_CAMERA_FUNCTION_19, "camera function 19: set preset 3"},
    {"function-20", PTZ_CAMERA_FUNCTION_20, "camera function 20: clear auxiliary 1"},
    {"function-23", PTZ_CAMERA_FUNCTION_23, "camera function 23: set preset 1"},
    {"function-24", PTZ_CAMERA_FUNCTION_24, "camera function 24: set preset 2"},
    {"tour-stop", PTZ_STOP_TOUR, "stop the running preset tour (the camera stays where it is)"},
};

// One day in seconds, 24 * 60 * 60, itself still allowed. The message for a bad wait repeats the
// number by hand.
constexpr double kLongestWait = 86400.0;

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline gives no empty field after a final separator: "1:50:50:" would yield three fields. The
  // fourth is added here, so the fault is reported as a bad dwell and not as a wrong number of
  // fields.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

}  // namespace

std::vector<Command> parseCommands(const std::vector<std::string>& words) {
  std::vector<Command> commands;
  std::size_t i = 0;
  // Takes the next word and moves the shared position `i` on. The reference points into `words`,
  // which stays unchanged during the parse.
  auto argument = [&](const std::string& command, const std::string& what) -> const std::string& {
    if (i >= words.size()) throw ParseError(command + " needs " + what);
    return words[i++];
  };

  while (i < words.size()) {
    const std::string& name = words[i++];
    Command command;
    command.text = name;

    bool simple = false;
    for (const SimpleCommand& entry : kSimple) {
      if (name == entry.name) {
        command.code = entry.code;
        simple = true;
        break;
      }
    }
    if (simple) {
      // nothing more to read
    } else if (name == "goto" || name == "set-preset") {
      command.code = name == "goto" ? PTZ_GOTO_PRESET : PTZ_SET_PRESET;
      const std::string& word = argument(name, "a preset number");
      // The range 0..255 is checked before the cast, so no number is cut down to a byte unnoticed.
      command.bytes = {
          static_cast<uint8_t>(parseNumber(word, 0, 255, "preset number for " + name))};
      command.text += " " + word;
    } else if (name == "speed") {
      command.code = PTZ_SET_SPEED;
      const std::string& pan = argument(name, "a pan and a tilt speed");
      // Both words are taken before either is read as a number, so "speed x" complains about the
      // missing tilt speed, not about x.
      const std::string& tilt = argument(name, "a tilt speed");
      command.bytes = {static_cast<uint8_t>(parseNumber(pan, 0, 255, "pan speed")),
                       static_cast<uint8_t>(parseNumber(tilt, 0, 255, "tilt speed"))};
      command.text += " " + pan + " " + tilt;
    } else if (name == "tour") {
      command.code = PTZ_START_TOUR;
      // Holds the place of the stop count, which is known only after the last stop.
      command.bytes.push_back(0);
      // A colon marks a stop, and the first word without one begins the next command: "tour
      // 1:50:50:5 2:50:50:5 wait 10" is a tour of two stops and a wait.
      while (i < words.size() && words[i].find(':') != std::string::npos) {
        const std::string& stop = words[i++];
        const std::vector<std::string> fields = splitOn(stop, ':');
        if (fields.size() != 4) {
          throw ParseError("bad tour stop " + quoted(stop) + " (PRESET:PAN:TILT:DWELL)");
        }
        static const char* const kWhat[] = {"preset", "pan speed", "tilt speed", "dwell"};
        for (std::size_t f = 0; f < 4; ++f) {
          command.bytes.push_back(static_cast<uint8_t>(parseNumber(
              fields[f], 0, 255, std::string(kWhat[f]) + " in tour stop " + quoted(stop))));
        }
        // Checked after each stop, because the count has to fit into one byte: a count byte and
        // 255 stops of four bytes make 1021, and a 256th stop goes beyond that.
        if (command.bytes.size() > PTZ_TOUR_REQUEST_SIZE(255)) {
          throw ParseError("tour has more than 255 stops");
        }
        command.text += " " + stop;
      }
      if (command.bytes.size() == 1) {
        throw ParseError("tour needs at least one stop PRESET:PAN:TILT:DWELL");
      }
      // Two stops leave 9 bytes, and (9 - 1) / 4 gives the count 2.
      command.bytes[0] = static_cast<uint8_t>((command.bytes.size() - 1) / 4);
    } else if (name == "wait") {
      command.type = Command::Type::Wait;
      const std::string& word = argument(name, "a number of seconds");
      const std::optional<double> seconds = ptztools::decimalValue(word);
      if (!seconds || *seconds > kLongestWait) {
        throw ParseError("bad number of seconds " + quoted(word) + " for wait (0 to 86400)");
      }
      command.seconds = *seconds;
      command.text += " " + word;
    } else if (name == "quit" || name == "exit") {
      command.type = Command::Type::Quit;
    } else if (name == "help") {
      command.type = Command::Type::Help;
    } else {
      throw ParseError("unknown command " + quoted(name) + " (try help)");
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

bool leavesSpeedRange(const Command& command) {
  if (command.type != Command::Type::Control) return false;
  if (command.code == PTZ_SET_SPEED) {
    // The size is tested before the bytes are read, so a speed command built without both values
    // yields false.
    return command.bytes.size() == 2 &&
           (command.bytes[0] > kTopHostSpeed || command.bytes[1] > kTopHostSpeed);
  }
  if (command.code == PTZ_START_TOUR) {
    // A count, then preset, pan, tilt and dwell for each stop.
    for (std::size_t at = 1; at + 4 <= command.bytes.size(); at += 4) {
      // For {2, 1,50,50,5, 2,120,50,5} the first round reads 50 and 50, the second, at 5, reads
      // 120 and 50 and returns true. The loop goes by the size of `bytes`, not by the count in
      // front.
      if (command.bytes[at + 1] > kTopHostSpeed || command.bytes[at + 2] > kTopHostSpeed)
        return true;
    }
  }
  return false;
}

std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // Without a '#', find gives npos and substr keeps the whole line. A '#' inside a word also
  // starts the comment: "goto 1#home" gives "goto" and "1".
  for (char c : line.substr(0, line.find('#'))) {
    // isspace is undefined for a negative char, hence the cast. A carriage return counts as a
    // blank, so lines ending in CR LF split cleanly.
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string is left in an unspecified state; clearing it makes sure the next word
      // starts empty.
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no blank after it when the line ends there or a comment follows directly.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

const std::vector<CommandDescription>& commandList() {
  // Built at the first call and kept for the rest of the program, so callers may hold on to the
  // reference. "exit" is accepted by parseCommands as another word for "quit" but is not listed.
  static const std::vector<CommandDescription> list = [] {
    std::vector<CommandDescription> all;
    for (const SimpleCommand& entry : kSimple) all.push_back({entry.name, entry.help});
    // clang-format off
    all.insert(all.end(), {
        {"goto N", "go to preset N (0..255)"},
        {"set-preset N", "store the current position as preset N (0..255)"},
        {"speed PAN TILT", "set and store the speed, 0..255 each (0..100 is 1..63\n"
                           "on the wire, above 100 leaves the Pelco-D range); a\n"
                           "running plain move is repeated at it"},
        {"tour P:PAN:TILT:DWELL ...", "start (or replace) a preset tour of 1 to 255 stops: at\n"
                                      "each stop go to preset P with those speeds and stay\n"
                                      "DWELL seconds (0..255; 0 moves on at once), then the\n"
                                      "next, round and round. The camera is taken to be at\n"
                                      "the first stop, so the first go-to is to the second,\n"
                                      "after the first's dwell. The tour's speeds stay in\n"
                                      "force for later moves, but are not stored"},
        {"wait SECONDS", "pause, e.g. wait 0.5"},
        {"help", "this list"},
        {"quit", "exit (a running tour or motion is stopped first)"},
    });
    // clang-format on
    return all;
  }();
  return list;
}

}  // namespace ptzhost
