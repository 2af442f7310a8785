// Words a person typed, turned into values: a tool's command-line arguments and numbers. What
// cannot be understood is an error value with one line that names the culprit, never an
// exception: a bad word is an everyday thing.
#ifndef TOOLS_CORE_ARGUMENTS_H
#define TOOLS_CORE_ARGUMENTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptztools {

// A value, or why there is none (one line).
template <typename T>
struct Parsed {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

// 'word' for a message, with control characters (a stray arrow key, C1 controls such as CSI) and
// bytes that are no character of the user's encoding shown as \xNN, so that the message cannot
// steer the terminal it is printed on.
std::string quoted(std::string_view word);

// Decimal digits only (no sign, no blanks, no base prefix), within [min, max]. The error reads
// "bad <what> '<word>' (<min> to <max>)".
Parsed<uint64_t> parseNumber(std::string_view word, uint64_t min, uint64_t max,
                             const std::string& what);

// Digits with at most one decimal point and at least one digit ("2", "0.5", ".5", "1."); no sign,
// no exponent. Nothing for any other word.
std::optional<double> decimalValue(std::string_view word);

// Options ("-q", "--json", "--port 7", "--port=7") and operands, one at a time. "--" ends the
// options: every later word is an operand, whatever it looks like. The first fault (a missing
// value, a value for a flag, a bad number) is kept in error(); the caller stops at it.
class ArgumentScanner {
 public:
  enum class Kind { Option, Operand, End };

  // argv[0], the program, is passed over.
  ArgumentScanner(int argc, const char* const* argv);

  // Moves to the next argument and says what it is; End once a fault was found.
  Kind next();

  // The option's name without an inline value ("--port" for "--port=7"), or the operand.
  const std::string& word() const { return word_; }
  bool is(const char* name) const { return word_ == name; }
  bool is(const char* shortName, const char* longName) const {
    return word_ == shortName || word_ == longName;
  }

  // The current option's value: its inline value, or else the next argument. A fault ("option
  // --port needs a value") when there is none.
  std::string value();
  // The value as a number within [min, max]: a fault "bad <what> ..." otherwise.
  uint64_t number(uint64_t min, uint64_t max, const std::string& what);

  // The arguments after the current option's value for as long as `accept` holds, taken: the
  // further values of an option that takes a list ("--tour 1:50:50:2 2:50:50:2").
  std::vector<std::string> valuesWhile(bool (*accept)(const std::string& word));

  // For an option that takes no value: a fault ("option --json takes no value") when one was
  // given inline.
  void noValue();
  // A flag ("--json"): when the current option is `name` (or `shortName`), takes it as one that
  // has no value, sets `into` and says so.
  bool flag(const char* name, bool& into) { return flag(name, name, into); }
  bool flag(const char* shortName, const char* longName, bool& into);

  // The arguments not yet scanned, as they are (for commands after the first one).
  std::vector<std::string> rest();

  // True once "--" has been passed.
  bool optionsEnded() const { return optionsEnded_; }

  // Records a fault of the caller's own (the first one counts).
  void fail(const std::string& message);
  const std::string& error() const { return error_; }

 private:
  std::vector<std::string> args_;
  std::size_t next_ = 0;
  std::string word_;
  bool hasInline_ = false;
  std::string inline_;
  bool optionsEnded_ = false;
  std::string error_;
};

// A word that reads as an option: "-" or "--" followed by a letter ("-q", "--json"), so that
// "-1" and "-" stay operands.
bool looksLikeOption(const std::string& word);

}  // namespace ptztools

#endif
