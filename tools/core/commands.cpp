/*
 * Turns arguments and lines of text into commands, refusing a bad word with a message that names
 * it, and builds the help from the same command table. A line is split into words, and
 * parseCommands takes commands off the word list one after another through parseOne.
 * ArgumentScanner walks argv with one cursor shared by next, value, valuesWhile and rest, so an
 * option's value must be fetched right after next returned the option; its first error sticks and
 * ends the scan. LineSplitter cuts a byte stream into numbered lines, wherever the chunks happen
 * to break.
 */
#include "core/commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os.h"
#include "core/report.h"

namespace ptztools {
namespace {

bool allDigits(std::string_view word) {
  if (word.empty()) return false;
  for (unsigned char c : word) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

}  // namespace

// Goes character by character rather than byte by byte, so that a multi-byte character stays whole
// while a control is escaped: ESC comes out as \x1B.
std::string quoted(std::string_view word) {
  os::CharacterReader characters;
  std::string out = "'";
  while (!word.empty()) {
    const auto [length, code] = characters.next(word);
    if (code < 0 || os::isControl(code)) {
      // Each byte as \xNN: a byte that is no character may be a control to another reader.
      for (std::size_t i = 0; i < length; ++i) {
        char escaped[8];
        // Without the cast, a byte such as 0x9B could be sign-extended and printed as FFFFFF9B.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(word[i]));
        out += escaped;
      }
    } else {
      out.append(word.data(), length);
    }
    word.remove_prefix(length);
  }
  return out + "'";
}

// Reports a fault in the result's error instead of throwing, with the value set to 0. For example,
// "256" as a "pan speed" from 0 to 255 gives: bad pan speed '256' (0 to 255).
Parsed<uint64_t> parseNumber(std::string_view word, uint64_t min, uint64_t max,
                             const std::string& what) {
  Parsed<uint64_t> result;
  const std::string text(word);
  // Twenty digits hold every 64-bit value; longer text is out of range whatever it says.
  bool good = allDigits(word) && word.size() <= 20;
  if (good) {
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    result.value = std::strtoull(text.c_str(), nullptr, 10);
    good = errno != ERANGE && result.value >= min && result.value <= max;
  }
  if (!good) {
    result.value = 0;
    result.error = "bad " + what + " " + quoted(word) + " (" + std::to_string(min) + " to " +
                   std::to_string(max) + ")";
  }
  return result;
}

std::optional<double> decimalValue(std::string_view word) {
  // Read here rather than by strtod, which would accept more than this and brings a whole
  // floating-point reader into the Windows program. Digits past the eighteenth change nothing a
  // wait can tell.
  bool point = false;
  bool digit = false;
  uint64_t mantissa = 0;
  int digits = 0;
  double scale = 1;
  for (unsigned char c : word) {
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
    } else if (std::isdigit(c)) {
      digit = true;
      if (digits < 18) {
        mantissa = mantissa * 10 + (c - '0');
        // Leading zeros do not use up the eighteen digits. "0.05" ends with mantissa 5 and scale
        // 100. Eighteen digits stay below 10^18, which fits 64 bits.
        if (mantissa != 0) ++digits;
        if (point) scale *= 10;
      } else if (!point) {
        scale /= 10;  // a digit too many before the point still counts as a power of ten
      }
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  return static_cast<double>(mantissa) / scale;
}

// ---- arguments ----

bool looksLikeOption(const std::string& word) {
  // A letter must follow the dash or dashes, so "-p" and "--json" look like options but "-5", "-"
  // and "--" do not. ArgumentScanner::next is broader: it returns "-5" as an option.
  const std::size_t at = word.compare(0, 2, "--") == 0 ? 2 : 1;
  return word.size() > at && word[0] == '-' &&
         std::isalpha(static_cast<unsigned char>(word[at])) != 0;
}

ArgumentScanner::ArgumentScanner(int argc, const char* const* argv) {
  // Starts at 1 because argv[0] is the program's name.
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

// Once an error is recorded each further call returns End, so a caller's loop stops by itself and
// can look at the error afterwards. The inline value is cleared first, or value() would hand it to
// the following option too.
ArgumentScanner::Kind ArgumentScanner::next() {
  hasInline_ = false;
  inline_.clear();
  if (!error_.empty() || next_ >= args_.size()) {
    word_.clear();
    return Kind::End;
  }
  word_ = args_[next_++];
  if (!optionsEnded_ && word_ == "--") {
    optionsEnded_ = true;
    // Recurses once at most, since optionsEnded_ is now set; a second "--" is an ordinary operand.
    return next();
  }
  // A lone "-" is an operand.
  if (optionsEnded_ || word_.size() < 2 || word_[0] != '-') return Kind::Operand;
  const std::size_t eq = word_.find('=');
  // "--rate=2400" becomes the option "--rate" with the inline value "2400". The split is at the
  // first '=', so the value may contain others. A single-dash word is not split.
  if (word_.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    hasInline_ = true;
    inline_ = word_.substr(eq + 1);
    word_.resize(eq);
  }
  return Kind::Option;
}

void ArgumentScanner::fail(const std::string& message) {
  // Keeps the first fault; later ones are often only its consequences.
  if (error_.empty()) error_ = message;
}

std::string ArgumentScanner::value() {
  // "--name=" counts as an empty value and does not take the next word. Without an inline value
  // the next word is taken whatever it looks like, even if it starts with a dash.
  if (hasInline_) return inline_;
  if (next_ >= args_.size()) {
    fail("option " + word_ + " needs a value");
    return "";
  }
  return args_[next_++];
}

uint64_t ArgumentScanner::number(uint64_t min, uint64_t max, const std::string& what) {
  const std::string text = value();
  // Without this check, the empty text that value() returns on a missing argument would go on to
  // be parsed. The 0 returned on failure may also be a valid number, so the caller must look at
  // the error.
  if (!error_.empty()) return 0;
  const Parsed<uint64_t> n = parseNumber(text, min, max, what);
  if (!n.ok()) fail(n.error);
  return n.value;
}

// Looks at a word before taking it, so the first one that accept refuses stays for next(). After
// "--" it takes nothing.
std::vector<std::string> ArgumentScanner::valuesWhile(bool (*accept)(const std::string& word)) {
  std::vector<std::string> values;
  while (next_ < args_.size() && !optionsEnded_ && accept(args_[next_])) {
    values.push_back(args_[next_++]);
  }
  return values;
}

// Only an inline value can be told to be one; a separate word after the option is left for next().
void ArgumentScanner::noValue() {
  if (hasInline_) fail("option " + word_ + " takes no value");
}

// Hands over the remaining words untouched, a "--" among them included, and moves the cursor to
// the end so that next() then returns End.
std::vector<std::string> ArgumentScanner::rest() {
  std::vector<std::string> words(args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end());
  next_ = args_.size();
  return words;
}

// ---- commands ----

namespace {

// One row feeds both parseOne and commandList, so a command added to the table is parsed and
// listed in the help.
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

// In seconds. The error text for wait in parseOne spells the figure out and must change with it.
constexpr double kLongestWait = 86400.0;

// Keeps empty parts: "5::3:2" gives four, the second empty, so a tour stop with a gap fails as a
// bad number and not as a wrong field count.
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

// Reads one command from words[i...]; returns the fault, or an empty string.
std::string parseOne(const std::vector<std::string>& words, std::size_t& i, Command& command) {
  // Needs i < words.size(). Each word used moves i on, so on success it stands at the next
  // command's name.
  const std::string& name = words[i++];
  command.text = name;
  // Gives null when the words have run out, else the next word whatever it says: in "goto stop"
  // the word "stop" is refused as a preset number.
  auto argument = [&]() -> const std::string* { return i < words.size() ? &words[i++] : nullptr; };
  for (const SimpleCommand& entry : kSimple) {
    if (name == entry.name) {
      command.code = entry.code;
      return "";
    }
  }
  if (name == "goto" || name == "set-preset") {
    command.code = name == "goto" ? PTZ_GOTO_PRESET : PTZ_SET_PRESET;
    const std::string* word = argument();
    if (word == nullptr) return name + " needs a preset number";
    const Parsed<uint64_t> preset = parseNumber(*word, 0, 255, "preset number for " + name);
    if (!preset.ok()) return preset.error;
    command.bytes = {static_cast<uint8_t>(preset.value)};
    command.text += " " + *word;
    return "";
  }
  if (name == "speed") {
    command.code = PTZ_SET_SPEED;
    const std::string* pan = argument();
    if (pan == nullptr) return "speed needs a pan and a tilt speed";
    // Both words are fetched before either is checked, so a missing tilt is reported ahead of a
    // bad pan.
    const std::string* tilt = argument();
    if (tilt == nullptr) return "speed needs a tilt speed";
    const Parsed<uint64_t> p = parseNumber(*pan, 0, 255, "pan speed");
    if (!p.ok()) return p.error;
    const Parsed<uint64_t> t = parseNumber(*tilt, 0, 255, "tilt speed");
    if (!t.ok()) return t.error;
    command.bytes = {static_cast<uint8_t>(p.value), static_cast<uint8_t>(t.value)};
    command.text += " " + *pan + " " + *tilt;
    return "";
  }
  if (name == "tour") {
    command.code = PTZ_START_TOUR;
    // Holds the place of the stop count, which is known only after the loop.
    command.bytes.push_back(0);
    // A colon marks a word as a stop; the first word without one ends the tour and begins the next
    // command.
    while (i < words.size() && words[i].find(':') != std::string::npos) {
      const std::string& stop = words[i++];
      const std::vector<std::string> fields = splitOn(stop, ':');
      if (fields.size() != 4) return "bad tour stop " + quoted(stop) + " (PRESET:PAN:TILT:DWELL)";
      static const char* const kWhat[] = {"preset", "pan speed", "tilt speed", "dwell"};
      for (std::size_t f = 0; f < 4; ++f) {
        const Parsed<uint64_t> n =
            parseNumber(fields[f], 0, 255, std::string(kWhat[f]) + " in tour stop " + quoted(stop));
        if (!n.ok()) return n.error;
        command.bytes.push_back(static_cast<uint8_t>(n.value));
      }
      if (command.bytes.size() > PTZ_TOUR_REQUEST_SIZE(255)) return "tour has more than 255 stops";
      command.text += " " + stop;
    }
    if (command.bytes.size() == 1) return "tour needs at least one stop PRESET:PAN:TILT:DWELL";
    // The first byte is the count itself and each stop adds four: two stops make 9 bytes, (9 - 1)
    // / 4 = 2.
    command.bytes[0] = static_cast<uint8_t>((command.bytes.size() - 1) / 4);
    return "";
  }
  if (name == "wait") {
    command.type = Command::Type::Wait;
    const std::string* word = argument();
    if (word == nullptr) return "wait needs a number of seconds";
    const std::optional<double> seconds = decimalValue(*word);
    // decimalValue accepts no sign, so only the upper bound is left to test.
    if (!seconds || *seconds > kLongestWait)
      return "bad number of seconds " + quoted(*word) + " for wait (0 to 86400)";
    command.seconds = *seconds;
    command.text += " " + *word;
    return "";
  }
  if (name == "quit" || name == "exit") {
    command.type = Command::Type::Quit;
    return "";
  }
  if (name == "help") {
    command.type = Command::Type::Help;
    return "";
  }
  return "unknown command " + quoted(name) + " (try help)";
}

}  // namespace

// All or nothing: a fault in the third command also drops the two before it, so a caller never
// gets part of a list. No words at all is a success with no commands. The loop ends because
// parseOne takes at least one word.
Parsed<std::vector<Command>> parseCommands(const std::vector<std::string>& words) {
  Parsed<std::vector<Command>> result;
  std::size_t i = 0;
  while (i < words.size()) {
    Command command;
    result.error = parseOne(words, i, command);
    if (!result.ok()) {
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
  // '#' starts a comment even inside a word, and there is no quoting: "goto 5#x" gives "goto" and
  // "5". An empty or comment-only line gives no words.
  for (char c : line.substr(0, line.find('#'))) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is cleared before it collects the next
      // word.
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
  // A speed equal to kTopHostSpeed is still within the range.
  if (command.code == PTZ_SET_SPEED) {
    return command.bytes.size() == 2 &&
           (command.bytes[0] > kTopHostSpeed || command.bytes[1] > kTopHostSpeed);
  }
  if (command.code == PTZ_START_TOUR) {
    // A count, then preset, pan, tilt and dwell for each stop.
    for (std::size_t at = 1; at + 4 <= command.bytes.size(); at += 4) {
      // With at on a stop's preset, at + 1 is its pan speed and at + 2 its tilt speed.
      if (command.bytes[at + 1] > kTopHostSpeed || command.bytes[at + 2] > kTopHostSpeed)
        return true;
    }
  }
  return false;
}

// Relies on the numeric order of the codes: a new code whose value falls inside either range would
// count as motion.
bool isMotionCode(int32_t code) {
  return (code >= PTZ_UP && code <= PTZ_DOWN_RIGHT) ||
         (code >= PTZ_IRIS_OPEN && code <= PTZ_ZOOM_TELE);
}

std::string speedWordText(uint16_t word) {
  // Pan is the low byte and tilt the high one: 0x2010 reads "pan 16, tilt 32".
  return "pan " + std::to_string(word & 0xFF) + ", tilt " + std::to_string(word >> 8);
}

const std::vector<CommandDescription>& commandList() {
  // Built on the first call and kept, so the returned reference stays valid for later callers. The
  // simple commands come first, in the table's order.
  static const std::vector<CommandDescription> list = [] {
    std::vector<CommandDescription> all;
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

std::string helpParagraph(std::string_view text, std::size_t indent, std::size_t first) {
  // `first` is the column where the caller's text already ends, so the first line is padded from
  // there. Widths are counted in bytes.
  std::string out;
  std::size_t column = first;
  bool wordOnLine = false;
  std::size_t at = 0;
  while (at < text.size()) {
    // For the last word find returns npos, which min turns into the end of the text; at then
    // passes the end and the loop stops.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    // Breaks only after a word, so one too long for the line is put there whole and leaves no
    // empty line before it.
    if (wordOnLine && column + 1 + word.size() > kHelpColumns) {
      out += '\n';
      column = 0;
      wordOnLine = false;
    }
    // The first word on a line is padded to the indent; a later word, or text already at or past
    // the indent, gets one blank.
    if (!wordOnLine && column < indent) {
      out.append(indent - column, ' ');
      column = indent;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    wordOnLine = true;
  }
  return out + "\n";
}

std::string helpEntry(std::string_view term, std::string_view text, std::size_t textColumn) {
  std::string out = "  " + std::string(term);
  // A term that reaches the text's column gets its text on the next line.
  if (out.size() + 1 > textColumn) out += "\n";
  // The padding starts from this column. With textColumn 20, a 19-character start gets one blank,
  // while one of 20 has moved to a new line and is padded by 20.
  const std::size_t column = out.back() == '\n' ? 0 : out.size();
  return out + helpParagraph(text, textColumn, column);
}

std::string commandHelpText() {
  std::string text = "Commands:\n";
  for (const CommandDescription& entry : commandList())
    text += helpEntry(entry.syntax, entry.help, kCommandHelpColumn);
  return text;
}

std::string commandHelpJson() {
  std::string json = "[";
  for (const CommandDescription& entry : commandList()) {
    // Longer than the opening bracket means an entry is already in, so a comma is due.
    if (json.size() > 1) json += ",";
    json +=
        "{\"command\":" + jsonString(entry.syntax) + ",\"help\":" + jsonString(entry.help) + "}";
  }
  return json + "]";
}

// ---- lines ----

bool LineSplitter::feed(const char* data, std::size_t size, const Sink& sink) {
  // A line may arrive over several calls; current_ and length_ carry its unfinished part between
  // them. When the sink returns false, the rest of this data is dropped.
  std::size_t at = 0;
  while (at < size) {
    // Every byte is looked at once: the search starts where the last one ended.
    const void* found = std::memchr(data + at, '\n', size - at);
    const std::size_t end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
    const std::size_t piece = end - at;
    // length_ counts the line's full length even when current_ holds less, so an overlong line
    // cannot come back to this branch before emit resets it.
    if (length_ + piece <= kLongestLine) {
      current_.append(data + at, piece);
    } else if (current_.size() < kShownBytes) {
      // Too long: keep what the message shows, take in nothing more.
      current_.append(data + at, std::min(piece, kShownBytes - current_.size()));
    } else if (current_.size() > kShownBytes) {
      // The line fitted until this piece, so it is cut back to the shown part and its memory
      // released.
      current_.resize(kShownBytes);
      current_.shrink_to_fit();
    }
    length_ += piece;
    at = end;
    if (found) {
      // Steps over the newline, which is not part of the text. A carriage return before it stays,
      // and splitLine treats that as a blank.
      ++at;
      if (!emit(sink)) return false;
    }
  }
  return true;
}

bool LineSplitter::finish(const Sink& sink) {
  // Emits a last line that has no newline. Input that ends in a newline leaves nothing pending and
  // gets no extra empty line.
  if (length_ == 0) return true;
  return emit(sink);
}

bool LineSplitter::emit(const Sink& sink) {
  Line line;
  // Empty and overlong lines are numbered too, so the numbers match the input's lines.
  line.number = ++number_;
  line.tooLong = length_ > kLongestLine;
  line.text.swap(current_);
  current_.clear();
  // Reset before the sink is called, so the next line starts fresh whatever the sink returns.
  length_ = 0;
  return sink(line);
}

}  // namespace ptztools
