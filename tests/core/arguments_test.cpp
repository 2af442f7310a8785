/*
 * Checks how a command line is split into options, option values and operands, and what the
 * scanner refuses. The helper drives a scanner to its End and records what it saw as tagged
 * strings, which the table test compares whole. The fault test drives a scanner by hand instead,
 * since it needs a number read and its error text. In both loops an option is answered with a
 * value, a number or a refusal of a value before the scanner moves on.
 */
#include "core/commands.h"

#include <gtest/gtest.h>

#include "core/commands.h"

namespace ptztools {
namespace {

// "O:name=value" for an option with its value as the scanner gives it (value() is asked for
// options whose name ends in '='), "O:name" for one without, "A:word" for an operand.
std::vector<std::string> scan(std::vector<const char*> args,
                              const std::vector<std::string>& withValue) {
  // The scanner takes an argv-shaped list, so a program name goes in front; it must not turn up in
  // the result.
  args.insert(args.begin(), "tool");
  ArgumentScanner scanner(static_cast<int>(args.size()), args.data());
  std::vector<std::string> seen;
  for (ArgumentScanner::Kind kind = scanner.next(); kind != ArgumentScanner::Kind::End;
       kind = scanner.next()) {
    if (kind == ArgumentScanner::Kind::Operand) {
      seen.push_back("A:" + scanner.word());
    } else if (std::find(withValue.begin(), withValue.end(), scanner.word()) != withValue.end()) {
      // Copied first because the operands of + may be evaluated in any order, and value() may move
      // the scanner.
      const std::string name = scanner.word();
      seen.push_back("O:" + name + "=" + scanner.value());
    } else {
      scanner.noValue();
      seen.push_back("O:" + scanner.word());
    }
  }
  return seen;
}

struct ScanCase {
  std::vector<const char*> args;
  std::vector<std::string> seen;
};

TEST(ArgumentScanner, TellsOptionsValuesAndOperandsApart) {
  const std::vector<std::string> withValue = {"--port", "-d"};
  // `--port=` yields an empty value and leaves the next word alone. `--` ends the options and is
  // not reported itself, while a lone `-` is an operand.
  const ScanCase cases[] = {
      {{"--port", "7", "-q", "left"}, {"O:--port=7", "O:-q", "A:left"}},
      {{"--port=7", "--json"}, {"O:--port=7", "O:--json"}},
      {{"--port=", "-d", "/dev/x"}, {"O:--port=", "O:-d=/dev/x"}},
      {{"-d", "-q"}, {"O:-d=-q"}},  // a value may look like an option
      {{"left", "--json", "-", "x"}, {"A:left", "O:--json", "A:-", "A:x"}},
      {{"--", "--json", "-q"}, {"A:--json", "A:-q"}},
  };
  for (const ScanCase& c : cases) {
    std::string name;
    for (const char* a : c.args) name += std::string(a) + " ";
    SCOPED_TRACE(name);
    EXPECT_EQ(scan(c.args, withValue), c.seen);
  }
}

TEST(ArgumentScanner, RefusesAMissingValueAValueForAFlagAndABadNumber) {
  struct Fault {
    std::vector<const char*> args;
    const char* error;
  };
  const Fault faults[] = {
      {{"--json", "--port"}, "option --port needs a value"},
      {{"--json=1"}, "option --json takes no value"},
      {{"--port", "7x"}, "bad port '7x' (0 to 65535)"},
  };
  for (const Fault& f : faults) {
    std::vector<const char*> args = f.args;
    args.insert(args.begin(), "tool");
    ArgumentScanner scanner(static_cast<int>(args.size()), args.data());
    // A fault ends this loop, as next() then gives End. In the first case `--json` passes
    // noValue(), then `--port` finds no word left.
    while (scanner.next() == ArgumentScanner::Kind::Option) {
      if (scanner.is("--port")) {
        scanner.number(0, 65535, "port");
      } else {
        scanner.noValue();
      }
    }
    EXPECT_EQ(scanner.error(), f.error);
    EXPECT_EQ(scanner.next(), ArgumentScanner::Kind::End) << "nothing after a fault";
  }
}

// A dash before a digit does not make an option, so a negative number such as `-1` can reach the
// command parser as an operand.
TEST(ArgumentScanner, OptionLookingWords) {
  for (const char* word : {"-q", "--json", "--dry-run", "-d"})
    EXPECT_TRUE(looksLikeOption(word)) << word;
  for (const char* word : {"-", "--", "-1", "--5", "left", "", "a-b"})
    EXPECT_FALSE(looksLikeOption(word)) << word;
}

}  // namespace
}  // namespace ptztools
