/*
 * Runs argument lists through parseOptions() and checks the keyboard settings read from them, then
 * gives those settings to chooseKeyboard(). Mistakes are caught at two stages: bad values, and
 * --keys together with --lines, fail in parsing, while clashes with commands, --json or a pipe
 * fail only in the choice. Whether there is a terminal is passed in as a flag, so the tests need
 * none.
 */
#include "ptzhost/keyboard_options.h"

#include <gtest/gtest.h>

#include "ptzhost/cli.h"

namespace ptzhost {
namespace {

using ptztools::Command;

using namespace std::chrono_literals;

// Puts the program's name and --dry-run before the arguments under test. The pointers in argv
// point into the strings of args, so they are taken only after the insert and are good only until
// this returns.
ptztools::Parsed<Options> parseAll(std::vector<std::string> args) {
  args.insert(args.begin(), {"ptzhost", "--dry-run"});
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseOptions(static_cast<int>(argv.size()), argv.data());
}

// For arguments that must parse. An error is recorded as a failure, but the value is still
// returned and the test goes on.
Options parse(std::vector<std::string> args) {
  const ptztools::Parsed<Options> parsed = parseAll(std::move(args));
  EXPECT_EQ(parsed.error, "");
  return parsed.value;
}

TEST(KeyboardOptions, ReadsTheKeyboardModesOptions) {
  // Covers both spellings of a value, as the next argument and after an equals sign. --tour takes
  // several stops and ends at the next option.
  const Options o = parse({"--latch", "--release-ms", "250", "--repeat-delay-ms=900", "--tour",
                           "1:20:30:2", "2:40:50:0", "--address", "3"});
  EXPECT_TRUE(o.keyboard.latch);
  EXPECT_EQ(o.keyboard.times.release, 250ms);
  EXPECT_EQ(o.keyboard.times.repeatDelay, 900ms);
  ASSERT_TRUE(o.keyboard.tour.has_value());
  EXPECT_EQ(o.keyboard.tour->code, PTZ_START_TOUR);
  // The first byte is the number of stops, 2; then come the four numbers of each stop in the order
  // given, so 1:20:30:2 becomes 1, 20, 30, 2.
  EXPECT_EQ(o.keyboard.tour->bytes, (std::vector<uint8_t>{2, 1, 20, 30, 2, 2, 40, 50, 0}));
  EXPECT_EQ(o.address, 3u) << "the options after the tour's stops are still options";
  EXPECT_TRUE(o.commands.empty());

  const Options defaults = parse({});
  EXPECT_FALSE(defaults.keyboard.latch);
  EXPECT_EQ(defaults.keyboard.times.release, 300ms);
  EXPECT_EQ(defaults.keyboard.choice, KeyboardOptions::Choice::Automatic);
}

TEST(KeyboardOptions, RefusesBadValues) {
  // The second --tour case has a good first stop, so it fails only if the later stops are checked
  // too. The last two give a value to options that take none.
  const std::vector<std::vector<std::string>> cases = {
      {"--release-ms", "0"},
      {"--release-ms", "x"},
      {"--repeat-delay-ms", "-1"},
      {"--tour", "1:2:3"},
      {"--tour", "1:2:3:4", "5:6"},
      {"--tour"},
      {"--keys", "--lines"},
      {"--keys=1"},
      {"--latch=yes"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    EXPECT_FALSE(parseAll(args).ok());
  }
}

struct ChoiceCase {
  // The error is a part of the expected message; null means the choice must succeed, and only then
  // is the keys field compared.
  const char* name;
  std::vector<std::string> args;
  bool terminal;
  bool keys;  // the keyboard mode; unused when `error`
  const char* error;
};

TEST(KeyboardOptions, ChoosesTheKeyboardAtATerminalWithoutCommands) {
  const ChoiceCase cases[] = {
      {"a terminal, no commands", {}, true, true, nullptr},
      {"a pipe", {}, false, false, nullptr},
      {"commands", {"left"}, true, false, nullptr},
      {"--json", {"--json"}, true, false, nullptr},
      {"--lines at a terminal", {"--lines"}, true, false, nullptr},
      {"--keys", {"--keys", "--latch"}, true, true, nullptr},
      {"--keys and a pipe", {"--keys"}, false, false, "--keys needs a terminal"},
      {"--keys and commands", {"--keys", "left"}, true, false, "--keys takes no commands"},
      {"--keys and --json", {"--keys", "--json"}, true, false, "--json"},
      {"--latch and a pipe", {"--latch"}, false, false, "--latch is for the keyboard mode"},
      {"--tour and --lines", {"--lines", "--tour", "1:1:1:1"}, true, false, "--tour is for"},
      {"--release-ms and commands", {"--release-ms", "9", "up"}, true, false, "--release-ms"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing has to succeed even in the cases that end in an error: these combinations are
    // refused by chooseKeyboard(), not by the parser.
    const Options o = parse(c.args);
    auto choose = [&] {
      return chooseKeyboard(o.keyboard, !o.commands.empty(), o.json, c.terminal);
    };
    const ptztools::Parsed<bool> chosen = choose();
    if (c.error == nullptr) {
      EXPECT_EQ(chosen.error, "");
      EXPECT_EQ(chosen.value, c.keys);
    } else {
      EXPECT_NE(chosen.error.find(c.error), std::string::npos) << chosen.error;
    }
  }
}

}  // namespace
}  // namespace ptzhost
