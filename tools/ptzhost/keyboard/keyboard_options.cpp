/*
 * Reads the keyboard mode's options one at a time, then decides between keyboard and line mode
 * once they are all known. Parsing only records what was asked, including the first option that
 * makes sense with keys alone. chooseKeyboard() therefore has to run after the last option, so
 * that the order on the command line does not matter.
 */
#include "ptzhost/keyboard/keyboard_options.h"

#include "common/number_parser.h"

namespace ptzhost {
namespace {

using ptztools::ParseError;

// Upper limit for both hold times: one minute.
constexpr uint64_t kLongestMs = 60000;

// Ends the list of tour stops at the next option or at a word without a colon.
bool looksLikeTourStop(const std::string& word) {
  return word.find(':') != std::string::npos && !ptztools::looksLikeOption(word);
}

void noteKeyboardOnly(ptztools::ArgumentScanner& args, KeyboardOptions& options) {
  if (options.firstKeyboardOnly.empty()) options.firstKeyboardOnly = args.word();
}

// Giving the same choice twice is accepted; only the opposite one throws.
void choose(ptztools::ArgumentScanner& args, KeyboardOptions& options,
            KeyboardOptions::Choice choice) {
  args.noValue();
  if (options.choice != KeyboardOptions::Choice::Automatic && options.choice != choice) {
    throw ParseError("--keys and --lines exclude each other");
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
    // The lower limit here is 1, while the repeat delay below may be 0.
    options.times.release = std::chrono::milliseconds(
        ptztools::parseNumber(args.value(), 1, kLongestMs, "value for --release-ms"));
  } else if (args.is("--repeat-delay-ms")) {
    noteKeyboardOnly(args, options);
    options.times.repeatDelay = std::chrono::milliseconds(
        ptztools::parseNumber(args.value(), 0, kLongestMs, "value for --repeat-delay-ms"));
  } else if (args.is("--tour")) {
    noteKeyboardOnly(args, options);
    // Rebuilds the words of a "tour" command, so that the option goes through the same parser as a
    // typed command.
    std::vector<std::string> words = {"tour", args.value()};
    for (std::string& stop : args.valuesWhile(looksLikeTourStop)) words.push_back(stop);
    options.tour = parseCommands(words).front();
  } else {
    return false;
  }
  return true;
}

bool chooseKeyboard(const KeyboardOptions& options, bool commandsGiven, bool json,
                    bool inputIsTerminal) {
  using Choice = KeyboardOptions::Choice;
  if (options.choice == Choice::Keys) {
    if (commandsGiven) throw ParseError("--keys takes no commands");
    if (json) throw ParseError("--keys draws a status line; --json is for the line mode");
    if (!inputIsTerminal) throw ParseError("--keys needs a terminal on standard input");
    return true;
  }
  const bool keys =
      options.choice == Choice::Automatic && inputIsTerminal && !commandsGiven && !json;
  // Without this the option would be dropped silently: "--latch" together with "--json" leads to
  // the line mode, where latch has no meaning, so it throws and names "--latch".
  if (!keys && !options.firstKeyboardOnly.empty()) {
    throw ParseError(options.firstKeyboardOnly +
                     " is for the keyboard mode, which needs a terminal on standard input and "
                     "no commands (--keys)");
  }
  return keys;
}

}  // namespace ptzhost
