// A tool's command-line arguments, one at a time: options ("-q", "--json", "--port 7",
// "--port=7") and operands (a device, commands). "--" ends the options: every later word is an
// operand, whatever it looks like.
#ifndef TOOLS_COMMON_ARGUMENT_SCANNER_H
#define TOOLS_COMMON_ARGUMENT_SCANNER_H

#include <string>
#include <vector>

namespace ptztools {

class ArgumentScanner {
 public:
  enum class Kind { Option, Operand, End };

  // argv[0], the program, is passed over.
  ArgumentScanner(int argc, const char* const* argv);

  // Moves to the next argument and says what it is.
  Kind next();

  // The option's name without an inline value ("--port" for "--port=7"), or the operand.
  const std::string& word() const { return word_; }
  bool is(const char* name) const { return word_ == name; }
  bool is(const char* shortName, const char* longName) const {
    return word_ == shortName || word_ == longName;
  }

  // The current option's value: its inline value, or else the next argument. Throws ParseError
  // ("option --port needs a value") when there is none.
  std::string value();

  // The arguments after the current option's value for as long as `accept` holds, taken: the
  // further values of an option that takes a list ("--tour 1:50:50:2 2:50:50:2").
  std::vector<std::string> valuesWhile(bool (*accept)(const std::string& word));

  // For an option that takes no value: throws ParseError ("option --json takes no value") when
  // one was given inline.
  void noValue() const;

  // The arguments not yet scanned, as they are (for commands after the first one).
  std::vector<std::string> rest();

  // True once "--" has been passed.
  bool optionsEnded() const { return optionsEnded_; }

 private:
  std::vector<std::string> args_;
  std::size_t next_ = 0;
  std::string word_;
  bool hasInline_ = false;
  std::string inline_;
  bool optionsEnded_ = false;
};

// A word that reads as an option: "-" or "--" followed by a letter ("-q", "--json"), so that
// "-1" and "-" stay operands.
bool looksLikeOption(const std::string& word);

}  // namespace ptztools

#endif
