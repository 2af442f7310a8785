/*
 * Builds commands as values, either through typed functions or from words, and answers questions
 * about them. splitLine cuts a line into words, parseCommands calls parseOne until the words run
 * out, and parseOne hands checked values to the same builders that typed callers use, so both
 * routes give equal bytes. The kSimple table serves the lookup by code, the lookup by word and the
 * help list, so a new command without a parameter needs just one row there.
 */
#include "core/commands.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace ptztools {
namespace {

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
    {"stop", PTZ_STOP, "stop moving (after function-9: end the preset programming)"},
    {"function-9", PTZ_CAMERA_FUNCTION_9,
     "store this view as preset 5 and leave the camera in preset programming; the next "
     "stop ends it (sent as set preset 0)"},
    {"function-17", PTZ_CAMERA_FUNCTION_17, "store this view as preset 4"},
    {"function-19", PTZ_CAMERA_FUNCTION_19, "store this view as preset 3"},
    {"function-20", PTZ_CAMERA_FUNCTION_20, "switch auxiliary output 1 off"},
    {"function-23", PTZ_CAMERA_FUNCTION_23, "store this view as preset 1"},
    {"function-24", PTZ_CAMERA_FUNCTION_24, "store this view as preset 2"},
    {"tour-stop", PTZ_STOP_TOUR, "stop the running preset tour (the camera stays where it is)"},
};

// In seconds; the error text for wait spells this limit out, so the two have to change together.
constexpr double kLongestWait = 86400.0;
// The stop count travels in one byte, so 255 is the most it can state.
constexpr std::size_t kMostTourStops = 255;

std::string number(uint8_t value) { return std::to_string(value); }

Command withPreset(int32_t code, const char* name, uint8_t preset) {
  Command command;
  command.code = code;
  command.bytes = {preset};
  command.text = std::string(name) + " " + number(preset);
  return command;
}

// Keeps empty parts, so the tour parser can count fields: "1::50:2" gives four parts, the second
// empty, and parseNumber then refuses that one. Text without the separator comes back as one part.
std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return parts;
}

}  // namespace

const SimpleCommand* simpleCommand(int32_t code) {
  for (const SimpleCommand& entry : kSimple) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

Command controlCommand(int32_t code) {
  Command command;
  command.code = code;
  const SimpleCommand* entry = simpleCommand(code);
  // A code outside the table is not refused here: it becomes a Control command named by its
  // number, such as "command 999".
  command.text = entry != nullptr ? entry->name : "command " + std::to_string(code);
  return command;
}

Command gotoCommand(uint8_t preset) { return withPreset(PTZ_GOTO_PRESET, "goto", preset); }

Command setPresetCommand(uint8_t preset) {
  return withPreset(PTZ_SET_PRESET, "set-preset", preset);
}

Command speedCommand(uint8_t pan, uint8_t tilt) {
  Command command;
  command.code = PTZ_SET_SPEED;
  command.bytes = {pan, tilt};
  command.text = "speed " + number(pan) + " " + number(tilt);
  return command;
}

Command tourCommand(const std::vector<TourStop>& stops) {
  Command command;
  command.code = PTZ_START_TOUR;
  command.text = "tour";
  // The module's TourRequest: a count, then preset, pan, tilt and dwell for each stop.
  const std::size_t count = std::min(stops.size(), kMostTourStops);
  // One stop 1:50:60:2 gives the bytes 1, 1, 50, 60, 2. The cap above keeps the count exact in its
  // byte: 256 stops uncapped would be written as 0.
  command.bytes.push_back(static_cast<uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const TourStop& stop = stops[i];
    command.bytes.insert(command.bytes.end(),
                         {stop.preset, stop.pan, stop.tilt, stop.dwellSeconds});
    command.text += " " + number(stop.preset) + ":" + number(stop.pan) + ":" + number(stop.tilt) +
                    ":" + number(stop.dwellSeconds);
  }
  return command;
}

Command waitCommand(double seconds) {
  Command command;
  command.type = Command::Type::Wait;
  command.seconds = seconds;
  command.text = "wait";
  return command;
}

Command quitCommand() {
  Command command;
  command.type = Command::Type::Quit;
  command.text = "quit";
  return command;
}

Command helpCommand() {
  Command command;
  command.type = Command::Type::Help;
  command.text = "help";
  return command;
}

namespace {

// Reads one command from words[i...]; returns the fault, or an empty string. The command keeps
// its words as they were written.
std::string parseOne(const std::vector<std::string>& words, std::size_t& i, Command& command) {
  // The caller ensures that i is within words. i moves past each word read, so on success it
  // stands at the next command's name.
  const std::string& name = words[i++];
  // Null when the words run out; otherwise the next word is taken even if it is a command name, so
  // "goto stop" is a bad preset number and not two commands.
  auto argument = [&]() -> const std::string* { return i < words.size() ? &words[i++] : nullptr; };
  for (const SimpleCommand& entry : kSimple) {
    if (name == entry.name) {
      command = controlCommand(entry.code);
      return "";
    }
  }
  if (name == "goto" || name == "set-preset") {
    const std::string* word = argument();
    if (word == nullptr) return name + " needs a preset number";
    const Parsed<uint64_t> preset = parseNumber(*word, 0, 255, "preset number for " + name);
    if (!preset.ok()) return preset.error;
    const uint8_t value = static_cast<uint8_t>(preset.value);
    command = name == "goto" ? gotoCommand(value) : setPresetCommand(value);
    // The words as typed replace the builder's text: "goto 007" sends preset 7 but reads back as
    // written. Command's equality ignores text.
    command.text = name + " " + *word;
    return "";
  }
  if (name == "speed") {
    const std::string* pan = argument();
    if (pan == nullptr) return "speed needs a pan and a tilt speed";
    // Both words are taken before either is checked, so "speed 300" reports the missing tilt speed
    // and not the bad pan speed.
    const std::string* tilt = argument();
    if (tilt == nullptr) return "speed needs a tilt speed";
    const Parsed<uint64_t> p = parseNumber(*pan, 0, 255, "pan speed");
    if (!p.ok()) return p.error;
    const Parsed<uint64_t> t = parseNumber(*tilt, 0, 255, "tilt speed");
    if (!t.ok()) return t.error;
    command = speedCommand(static_cast<uint8_t>(p.value), static_cast<uint8_t>(t.value));
    command.text = name + " " + *pan + " " + *tilt;
    return "";
  }
  if (name == "tour") {
    std::vector<TourStop> stops;
    std::string text = name;
    // The colon marks a stop: in "tour 1:50:50:2 wait 5" the list ends at wait, which becomes the
    // next command.
    while (i < words.size() && words[i].find(':') != std::string::npos) {
      const std::string& word = words[i++];
      const std::vector<std::string> fields = splitOn(word, ':');
      if (fields.size() != 4) return "bad tour stop " + quoted(word) + " (PRESET:PAN:TILT:DWELL)";
      static const char* const kWhat[] = {"preset", "pan speed", "tilt speed", "dwell"};
      uint8_t values[4];
      for (std::size_t f = 0; f < 4; ++f) {
        const Parsed<uint64_t> n =
            parseNumber(fields[f], 0, 255, std::string(kWhat[f]) + " in tour stop " + quoted(word));
        if (!n.ok()) return n.error;
        values[f] = static_cast<uint8_t>(n.value);
      }
      stops.push_back({values[0], values[1], values[2], values[3]});
      // Refused here, because tourCommand would silently cut the list and the tour would run with
      // fewer stops than were written.
      if (stops.size() > kMostTourStops) return "tour has more than 255 stops";
      text += " " + word;
    }
    if (stops.empty()) return "tour needs at least one stop PRESET:PAN:TILT:DWELL";
    command = tourCommand(stops);
    command.text = text;
    return "";
  }
  if (name == "wait") {
    const std::string* word = argument();
    if (word == nullptr) return "wait needs a number of seconds";
    const std::optional<double> seconds = decimalValue(*word);
    // No lower check is needed, as decimalValue accepts no sign. A huge number may come back as
    // infinity, which is above the limit too.
    if (!seconds || *seconds > kLongestWait)
      return "bad number of seconds " + quoted(*word) + " for wait (0 to 86400)";
    command = waitCommand(*seconds);
    command.text = name + " " + *word;
    return "";
  }
  if (name == "quit" || name == "exit") {
    command = quitCommand();
    command.text = name;
    return "";
  }
  if (name == "help") {
    command = helpCommand();
    return "";
  }
  return "unknown command " + quoted(name) + " (try help)";
}

}  // namespace

Parsed<std::vector<Command>> parseCommands(const std::vector<std::string>& words) {
  Parsed<std::vector<Command>> result;
  std::size_t i = 0;
  while (i < words.size()) {
    Command command;
    // The empty string parseOne returns on success is what makes ok() true. Each call takes at
    // least one word, so the loop ends.
    result.error = parseOne(words, i, command);
    if (!result.ok()) {
      // Commands already read are dropped: "left goto x" yields the error alone, not a lone left.
      result.value.clear();
      return result;
    }
    result.value.push_back(std::move(command));
  }
  return result;
}

Parsed<std::vector<Command>> parseCommandLine(std::string_view line) {
  return parseCommands(splitLine(line));
}

std::vector<std::string> splitLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Without a '#', find gives npos and substr keeps the whole line. A '#' inside a word cuts it:
  // "goto 3#4" reads as "goto 3".
  for (char c : line.substr(0, line.find('#'))) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is emptied before the next word is
      // gathered.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool leavesSpeedRange(const Command& command) {
  if (command.type != Command::Type::Control) return false;
  if (command.code == PTZ_SET_SPEED) {
    return command.bytes.size() == 2 &&
           (command.bytes[0] > kTopHostSpeed || command.bytes[1] > kTopHostSpeed);
  }
  if (command.code == PTZ_START_TOUR) {
    // A count, then preset, pan, tilt and dwell for each stop.
    for (std::size_t at = 1; at + 4 <= command.bytes.size(); at += 4) {
      // Here at is the index of a stop's preset, so pan and tilt follow at the next two places;
      // one stop's five bytes give a single pass with at = 1. The loop goes by the byte length,
      // not by the count in front.
      if (command.bytes[at + 1] > kTopHostSpeed || command.bytes[at + 2] > kTopHostSpeed)
        return true;
    }
  }
  return false;
}

bool isMotionCode(int32_t code) {
  // Both ranges rest on the numeric order of the PTZ_ constants: inserting or renumbering a code
  // there changes what counts as motion.
  return (code >= PTZ_UP && code <= PTZ_DOWN_RIGHT) ||
         (code >= PTZ_IRIS_OPEN && code <= PTZ_ZOOM_TELE);
}

std::string speedWordText(uint16_t word) {
  // For 0x3264 the low byte 0x64 is pan 100 and the high byte 0x32 is tilt 50.
  return "pan " + std::to_string(word & 0xFF) + ", tilt " + std::to_string(word >> 8);
}

const std::vector<CommandDescription>& commandList() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<CommandDescription> list = [] {
    std::vector<CommandDescription> all;
    // The simple commands come from the table; those with arguments are listed by hand below and
    // have to be kept in step with parseOne.
    for (const SimpleCommand& entry : kSimple) all.push_back({entry.name, entry.help});
    // clang-format off
    all.insert(all.end(), {
        {"goto N", "go to preset N (0..255)"},
        {"set-preset N", "store the current position as preset N (0..255)"},
        {"speed PAN TILT", "set and store the speed, 0..255 each (0..100 is 1..63 on the wire, "
                           "above 100 leaves the Pelco-D range); a running plain move is "
                           "repeated at it"},
        {"tour P:PAN:TILT:DWELL ...", "start (or replace) a preset tour of 1 to 255 stops: at "
                                      "each stop go to preset P with those speeds and stay DWELL "
                                      "seconds (0..255; 0 moves on at once), then the next, round "
                                      "and round. The camera is taken to be at the first stop, so "
                                      "the first go-to is to the second, after the first's dwell. "
                                      "The tour's speeds stay in force for later moves, but are "
                                      "not stored"},
        {"wait SECONDS", "pause, e.g. wait 0.5"},
        {"help", "this list"},
        {"quit", "exit (a running tour or motion is stopped first)"},
    });
    // clang-format on
    return all;
  }();
  return list;
}

}  // namespace ptztools
