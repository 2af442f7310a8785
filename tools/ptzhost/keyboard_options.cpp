/*
 * Reads the keyboard mode's options and decides between that mode and the line mode.
 * parseKeyboardOption looks at one scanner option at a time and collects what it finds in
 * KeyboardOptions. chooseKeyboard then weighs the result against the commands, --json and the kind
 * of standard input, so conflicts with those come out there, whatever the order of the options.
 */
#include "ptzhost/keyboard_options.h"

#include <chrono>
#include <vector>

namespace ptzhost {

using ptztools::Command;

namespace {

constexpr uint64_t kLongestMs = 60000;

// A word without a colon, or one that looks like an option, ends the list of stops after --tour.
bool looksLikeTourStop(const std::string& word) {
  return word.find(':') != std::string::npos && !ptztools::looksLikeOption(word);
}

// Keeps the first such option, not the latest; chooseKeyboard names it in its error.
void noteKeyboardOnly(ptztools::ArgumentScanner& args, KeyboardOptions& options) {
  if (options.firstKeyboardOnly.empty()) options.firstKeyboardOnly = args.word();
}

// Giving the same choice twice is accepted; only the two different ones clash.
void choose(ptztools::ArgumentScanner& args, KeyboardOptions& options,
            KeyboardOptions::Choice choice) {
  args.noValue();
  if (options.choice != KeyboardOptions::Choice::Automatic && options.choice != choice) {
    args.fail("--keys and --lines exclude each other");
  }
  options.choice = choice;
}

}  // namespace

bool parseKeyboardOption(ptztools::ArgumentScanner& args, KeyboardOptions& options) {
  if (args.is("--keys")) {
    choose(args, options, KeyboardOptions::Choice::Keys);
  } else if (args.is("--lines")) {
    choose(args, options, KeyboardOptions::Choice::Lines);
  } else if (args.is("--latch")) {
    args.noValue();
    noteKeyboardOnly(args, options);
    options.latch = true;
  } else if (args.is("--release-ms")) {
    noteKeyboardOnly(args, options);
    options.times.release =
        std::chrono::milliseconds(args.number(1, kLongestMs, "value for --release-ms"));
  } else if (args.is("--repeat-delay-ms")) {
    noteKeyboardOnly(args, options);
    // 0 is allowed here but not for the release time: the key controller uses the longer of the
    // two for a first press, so a delay of 0 with a release of 300 still moves for 300 ms.
    options.times.repeatDelay =
        std::chrono::milliseconds(args.number(0, kLongestMs, "value for --repeat-delay-ms"));
  } else if (args.is("--tour")) {
    noteKeyboardOnly(args, options);
    // Put together as a `tour` command, so that the parser of ordinary commands checks the stops.
    std::vector<std::string> words = {"tour", args.value()};
    for (std::string& stop : args.valuesWhile(looksLikeTourStop)) words.push_back(stop);
    const ptztools::Parsed<std::vector<Command>> tour = ptztools::parseCommands(words);
    if (tour.ok()) {
      options.tour = tour.value.front();
    } else {
      args.fail(tour.error);
    }
  } else {
    return false;
  }
  return true;
}

ptztools::Parsed<bool> chooseKeyboard(const KeyboardOptions& options, bool commandsGiven, bool json,
                                      bool inputIsTerminal) {
  using Choice = KeyboardOptions::Choice;
  ptztools::Parsed<bool> keys;
  if (options.choice == Choice::Keys) {
    if (commandsGiven) {
      keys.error = "--keys takes no commands";
    } else if (json) {
      keys.error = "--keys draws a status line; --json is for the line mode";
    } else if (!inputIsTerminal) {
      keys.error = "--keys needs a terminal on standard input";
    }
    keys.value = keys.ok();
    return keys;
  }
  keys.value = options.choice == Choice::Automatic && inputIsTerminal && !commandsGiven && !json;
  // The line mode is chosen without complaint unless an option would then have no effect: --lines
  // with --latch is an error.
  if (!keys.value && !options.firstKeyboardOnly.empty()) {
    keys.error = options.firstKeyboardOnly +
                 " is for the keyboard mode, which needs a terminal on standard input and no "
                 "commands (--keys)";
  }
  return keys;
}

}  // namespace ptzhost
