/*
 * Checks that text and typed builders lead to the same commands, and that a faulty line yields an
 * error and no commands. Lines go through the word splitter into the parser, or straight into the
 * one-line parser, and the resulting list is compared with commands put together by hand. The
 * typed builders are then held against what the parser makes of the matching words. Codes and
 * request sizes come from the module's own PTZ constants, so the tables also fix the bytes a
 * command carries.
 */
#include "core/commands.h"

#include <gtest/gtest.h>

namespace ptztools {
namespace {

std::vector<std::string> words(const std::string& line) { return splitLine(line); }

// Sets the fields directly rather than through controlCommand(), so the parser tables do not
// depend on the builders. The text member keeps its default here; TypedCommands is where text is
// checked.
Command control(int32_t code, std::vector<uint8_t> bytes = {}) {
  Command c;
  c.code = code;
  c.bytes = std::move(bytes);
  return c;
}

Command wait(double seconds) {
  Command c;
  c.type = Command::Type::Wait;
  c.seconds = seconds;
  return c;
}

// A key or a request builds its command without words; it is the command its words would be, and
// its text reads as those words in a message.
TEST(TypedCommands, AreWhatTheirWordsSay) {
  // Presets 0 and 255 are the two ends of the accepted range. Each builder takes numbers, and the
  // line beside it spells the same numbers as words.
  const std::pair<Command, const char*> cases[] = {
      {controlCommand(PTZ_LEFT), "left"},
      {controlCommand(PTZ_STOP), "stop"},
      {controlCommand(PTZ_STOP_TOUR), "tour-stop"},
      {controlCommand(PTZ_CAMERA_FUNCTION_9), "function-9"},
      {gotoCommand(0), "goto 0"},
      {setPresetCommand(255), "set-preset 255"},
      {speedCommand(30, 40), "speed 30 40"},
      {tourCommand({{1, 20, 30, 0}, {2, 40, 40, 1}}), "tour 1:20:30:0 2:40:40:1"},
      {waitCommand(0.5), "wait 0.5"},
      {quitCommand(), "quit"},
      {helpCommand(), "help"},
  };
  for (const auto& [built, line] : cases) {
    SCOPED_TRACE(line);
    const Parsed<std::vector<Command>> parsed = parseCommandLine(line);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // Must stop the test on failure: front() on an empty list is undefined.
    ASSERT_EQ(parsed.value.size(), 1u);
    EXPECT_EQ(built, parsed.value.front());
    // Commands that are not controls, such as wait, quit and help, are compared by equality alone.
    if (built.type == Command::Type::Control) {
      EXPECT_EQ(built.text, line);
    }
  }
}

struct GoodCase {
  const char* line;
  std::vector<Command> expected;
};

// One line may hold several commands, and the list keeps their order. A tour takes the stops that
// follow it and ends at the next command word: `tour 1:20:20:0 2:40:40:1 tour-stop` gives nine
// bytes, the count 2 and two groups of four, and then a separate stop command. Blank and comment
// lines are valid and give an empty list.
TEST(CommandParser, ParsesEveryCommand) {
  Command quit;
  quit.type = Command::Type::Quit;
  const GoodCase cases[] = {
      {"up", {control(PTZ_UP)}},
      {"down", {control(PTZ_DOWN)}},
      {"left", {control(PTZ_LEFT)}},
      {"right", {control(PTZ_RIGHT)}},
      {"up-left up-right down-left down-right",
       {control(PTZ_UP_LEFT), control(PTZ_UP_RIGHT), control(PTZ_DOWN_LEFT),
        control(PTZ_DOWN_RIGHT)}},
      {"iris-open iris-close", {control(PTZ_IRIS_OPEN), control(PTZ_IRIS_CLOSE)}},
      {"focus-near focus-far", {control(PTZ_FOCUS_NEAR), control(PTZ_FOCUS_FAR)}},
      {"zoom-wide zoom-tele stop",
       {control(PTZ_ZOOM_WIDE), control(PTZ_ZOOM_TELE), control(PTZ_STOP)}},
      {"function-9 function-17 function-19",
       {control(PTZ_CAMERA_FUNCTION_9), control(PTZ_CAMERA_FUNCTION_17),
        control(PTZ_CAMERA_FUNCTION_19)}},
      {"function-20 function-23 function-24",
       {control(PTZ_CAMERA_FUNCTION_20), control(PTZ_CAMERA_FUNCTION_23),
        control(PTZ_CAMERA_FUNCTION_24)}},
      {"goto 5", {control(PTZ_GOTO_PRESET, {5})}},
      {"goto 0 goto 255", {control(PTZ_GOTO_PRESET, {0}), control(PTZ_GOTO_PRESET, {255})}},
      {"set-preset 7", {control(PTZ_SET_PRESET, {7})}},
      {"speed 100 50", {control(PTZ_SET_SPEED, {100, 50})}},
      {"speed 0 255", {control(PTZ_SET_SPEED, {0, 255})}},
      // A tour request is a count and 4 bytes per stop: preset, pan, tilt, dwell.
      {"tour 1:20:30:0", {control(PTZ_START_TOUR, {1, 1, 20, 30, 0})}},
      {"tour 1:20:20:0 2:40:40:1 tour-stop",
       {control(PTZ_START_TOUR, {2, 1, 20, 20, 0, 2, 40, 40, 1}), control(PTZ_STOP_TOUR)}},
      {"wait 2", {wait(2)}},
      {"wait 0.25 wait .5 wait 0", {wait(0.25), wait(0.5), wait(0)}},
      {"stop quit", {control(PTZ_STOP), quit}},
      {"  left   # pan left for a while", {control(PTZ_LEFT)}},
      {"# only a comment", {}},
      {"", {}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.line);
    const Parsed<std::vector<Command>> parsed = parseCommands(words(c.line));
    // An empty list alone would not tell a blank line from a refused one, so the error is checked
    // too.
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.value, c.expected);
    EXPECT_EQ(parseCommandLine(c.line).value, c.expected) << "one line of text reads the same";
  }
}

// The count travels in one byte, so 255 is the most a request can state. That makes 1 + 4 * 255 =
// 1021 bytes.
TEST(CommandParser, TourTakesUpTo255Stops) {
  std::vector<std::string> tour = {"tour"};
  // Each stop's preset is its own index, so a stop written to the wrong place would show.
  for (int i = 0; i < 255; ++i) tour.push_back(std::to_string(i) + ":1:2:3");
  const std::vector<Command> commands = parseCommands(tour).value;
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].bytes.size(), PTZ_TOUR_REQUEST_SIZE(255));
  EXPECT_EQ(commands[0].bytes[0], 255);
  // The last stop, index 254, starts after the count and 254 groups of four, at byte 1017; its
  // first byte is its preset.
  EXPECT_EQ(commands[0].bytes[1 + 4 * 254], 254);

  // Each field of this stop is in range, so the number of stops is the one thing wrong.
  tour.push_back("255:1:2:3");
  EXPECT_EQ(parseCommands(tour).error, "tour has more than 255 stops");
}

struct BadCase {
  const char* line;
  const char* message;  // the error must name what is wrong
};

// Numbers are plain decimal: hex, exponents, signs and trailing letters are refused, and a value
// too long for any integer type is reported, not wrapped. In `tour stop` the second word counts as
// the next command, so the tour lacks stops; `1:2:3` is taken as a malformed stop.
TEST(CommandParser, RejectsWithALineNamingTheFault) {
  const BadCase cases[] = {
      {"bogus", "unknown command 'bogus'"},
      {"up lefty", "unknown command 'lefty'"},
      {"UP", "unknown command 'UP'"},
      {"\x1b[D", "unknown command '\\x1B[D'"},  // an arrow key typed at the prompt
      {"goto", "goto needs a preset number"},
      {"goto 256", "bad preset number for goto '256' (0 to 255)"},
      {"goto -1", "'-1'"},
      {"goto 5x", "'5x'"},
      {"goto 0x10", "'0x10'"},
      {"set-preset", "set-preset needs"},
      {"set-preset 99999999999999999999999", "'99999999999999999999999'"},
      {"speed 10", "speed needs a tilt speed"},
      {"speed 10 300", "bad tilt speed '300'"},
      {"speed fast 10", "bad pan speed 'fast'"},
      {"tour", "tour needs at least one stop"},
      {"tour stop", "tour needs at least one stop"},
      {"tour 1:2:3", "bad tour stop '1:2:3'"},
      {"tour 1:2:3:4:5", "bad tour stop '1:2:3:4:5'"},
      {"tour 1:2:3:", "dwell in tour stop '1:2:3:'"},
      {"tour 1:2:3:256", "bad dwell in tour stop '1:2:3:256'"},
      {"tour 300:2:3:4", "bad preset in tour stop '300:2:3:4'"},
      {"wait", "wait needs a number of seconds"},
      {"wait -1", "bad number of seconds '-1'"},
      {"wait 1.2.3", "'1.2.3'"},
      {"wait 1e3", "'1e3'"},
      {"wait 86401", "'86401'"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.line);
    const Parsed<std::vector<Command>> parsed = parseCommands(words(c.line));
    // In `up lefty` the first word is valid, yet it must be dropped with the rest, or a camera
    // would start moving on a mistyped line.
    EXPECT_TRUE(parsed.value.empty()) << "nothing of a faulty line is run";
    const std::string& message = parsed.error;
    // The expected text is a fragment, so a message may say more around it. The offending word is
    // quoted, with control bytes spelled out: the escape byte of an arrow key becomes four
    // printable characters and cannot act on the terminal.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
  }
}

}  // namespace
}  // namespace ptztools
