// Words a person typed, turned into values: a tool's command-line arguments, numbers, and the
// command language of ptzhost's arguments and scripts, of the keyboard mode's keys and of the
// gateway's requests. What cannot be understood is an error value with one line that names the
// culprit, never an exception: a bad command is an everyday thing.
//
// clang-format off
//   up down left right up-left up-right down-left down-right   moves at the stored speed
//   iris-open iris-close focus-near focus-far zoom-wide zoom-tele stop
//   function-9 function-17 function-19 function-20 function-23 function-24
//   goto N, set-preset N             N: 0..255
//   speed PAN TILT                   host scale 0..255 each (0..100 is 1..63 on the wire)
//   tour P:PAN:TILT:DWELL ...        1..255 stops; preset, speeds, dwell in seconds
//   tour-stop
//   wait SECONDS                     decimal, e.g. 0.5
//   help, quit
// clang-format on
#ifndef TOOLS_CORE_COMMANDS_H
#define TOOLS_CORE_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelcoD_Brastok.h"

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

// ---- a tool's command-line arguments ----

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

// ---- the command language ----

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

// Parses a sequence of words into commands. The first fault makes the whole sequence an error,
// so that nothing is sent when any part of a command line is wrong.
Parsed<std::vector<Command>> parseCommands(const std::vector<std::string>& words);
// The same for one line of text: "goto 3", "tour 1:50:50:2 2:50:50:2" ('#' starts a comment).
Parsed<std::vector<Command>> parseCommandLine(std::string_view line);

// Splits a line on blanks; everything from '#' on is a comment.
std::vector<std::string> splitLine(std::string_view line);

// Speeds above this, on the host's scale, leave the Pelco-D range: the module passes them on as
// 0x40..0x9F on the wire.
constexpr uint8_t kTopHostSpeed = 100;
// The speed a camera has until one is stored: 78 for pan and tilt (Pelco-D 49).
constexpr uint16_t kDefaultSpeedWord = 0x4E4E;
// Where the module keeps each camera's speed, relative to the current directory.
constexpr const char kSettingsDirectory[] = "ini";
constexpr const char kSettingsFile[] = "ini/PTZ.ini";

// What a speed word (low byte pan, high byte tilt, as the module keeps and stores it: 25700 in
// ini/PTZ.ini) means: "pan 100, tilt 100", on the host's scale.
std::string speedWordText(uint16_t word);

// True for a speed change or a tour with a pan or tilt speed above kTopHostSpeed.
bool leavesSpeedRange(const Command& command);

// Moves and lens commands: the camera goes on doing them until a stop.
bool isMotionCode(int32_t code);

// One entry of the command list, in the order help shows them.
struct CommandDescription {
  std::string syntax;  // "goto N"
  std::string help;    // what it does, one paragraph
};
const std::vector<CommandDescription>& commandList();

// Every help text of the tools is filled to this width: it reads whole at a terminal of 80
// columns, and so does the manual page made of it, which indents it by 7 more.
constexpr std::size_t kHelpColumns = 72;
// Where the command list's texts start.
constexpr std::size_t kCommandHelpColumn = 29;
// `text` filled to kHelpColumns, its lines indented to `indent`; the first line goes on from
// `first`, the column where the caller's text left off. Ends with a newline.
std::string helpParagraph(std::string_view text, std::size_t indent = 0, std::size_t first = 0);
// "  TERM   text ..." with the text from `textColumn` on, filled; a term too long for that
// column has its text on the lines below.
std::string helpEntry(std::string_view term, std::string_view text, std::size_t textColumn);

// "Commands:" and one line (or more) per command.
std::string commandHelpText();
// [{"command":"up","help":"tilt up"},...]
std::string commandHelpJson();

// A byte stream (standard input, a socket) cut into numbered lines, in time linear in its length
// and with bounded memory, whatever the stream holds: a line too long to be a command is passed
// on as such, with only its first bytes kept for the message.
class LineSplitter {
 public:
  // Longer lines are refused; no command line comes near it (a tour of 255 stops takes about
  // 4 KB only when every field has three digits).
  static constexpr std::size_t kLongestLine = 4096;
  // What a message shows of a line that is too long.
  static constexpr std::size_t kShownBytes = 60;

  struct Line {
    std::size_t number = 0;  // from 1; blank and comment lines count
    std::string text;        // without its newline; for a line that is too long, its first bytes
    bool tooLong = false;
  };
  // Returns false to stop: nothing more is passed on from this feed.
  using Sink = std::function<bool(const Line&)>;

  // Passes on every line that `data` completes; false when the sink stopped.
  bool feed(const char* data, std::size_t size, const Sink& sink);

  // The end of the stream: passes on a last line that has no newline.
  bool finish(const Sink& sink);

  // Bytes of the current line held back (never more than kLongestLine).
  std::size_t held() const { return current_.size(); }

 private:
  bool emit(const Sink& sink);
  std::string current_;
  std::size_t length_ = 0;  // of the current line, held or not
  std::size_t number_ = 0;
};

}  // namespace ptztools

#endif
