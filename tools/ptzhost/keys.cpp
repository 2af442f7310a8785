#include "ptzhost/keys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/help_text.h"

namespace ptzhost {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kCtrlD = 0x04;
// No key sends a longer control sequence; a longer one is noise and is dropped whole.
constexpr std::size_t kLongestParameters = 16;

Key key(KeyCode code) { return Key{code, 0}; }

// The keys a terminal sends with the same final letter after "ESC [" and after "ESC O" (the
// latter in application cursor mode). Modifiers (Shift-Up is "ESC [ 1 ; 2 A") do not matter.
std::optional<KeyCode> letterKey(uint8_t final) {
  switch (final) {
    case 'A':
      return KeyCode::Up;
    case 'B':
      return KeyCode::Down;
    case 'C':
      return KeyCode::Right;
    case 'D':
      return KeyCode::Left;
    case 'H':
      return KeyCode::Home;
    case 'F':
      return KeyCode::End;
    case 'E':  // the keypad's 5 without Num Lock, as xterm sends it
    case 'G':  // and as the Linux console sends it
      return KeyCode::Center;
    default:
      return std::nullopt;
  }
}

// "ESC [ n ~" keys, by n.
std::optional<KeyCode> tildeKey(long number) {
  switch (number) {
    case 1:
    case 7:
      return KeyCode::Home;
    case 4:
    case 8:
      return KeyCode::End;
    case 5:
      return KeyCode::PageUp;
    case 6:
      return KeyCode::PageDown;
    default:
      return std::nullopt;
  }
}

}  // namespace

void KeyDecoder::feed(const uint8_t* bytes, std::size_t count, KeyTime now,
                      std::vector<Key>& keys) {
  expire(now, keys);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    switch (state_) {
      case State::Ground:
        ground(b, now, keys);
        break;
      case State::Escape:
        if (b == '[') {
          state_ = State::ControlSequence;
          parameters_.clear();
        } else if (b == 'O') {
          state_ = State::SingleShift;
        } else if (b == kEsc) {
          keys.push_back(key(KeyCode::Escape));  // Esc pressed twice
          escapeAt_ = now;
        } else {
          state_ = State::Ground;  // Alt and a key: not one of ours, and not the key alone
        }
        break;
      case State::ControlSequence:
        if (b == '[' && parameters_.empty()) {
          state_ = State::ConsoleFunctionKey;  // the Linux console's F1..F5: "ESC [ [ A".."E"
        } else if (b >= 0x20 && b <= 0x3F) {   // parameter and intermediate bytes
          if (parameters_.size() < kLongestParameters + 1) parameters_ += static_cast<char>(b);
        } else if (b >= 0x40 && b <= 0x7E) {
          finishControlSequence(b, keys);
          state_ = State::Ground;
        } else {
          // Not part of a sequence: the sequence was cut, and this byte starts afresh.
          state_ = State::Ground;
          ground(b, now, keys);
        }
        break;
      case State::SingleShift:
        if (const std::optional<KeyCode> code = letterKey(b)) keys.push_back(key(*code));
        state_ = State::Ground;
        break;
      case State::ConsoleFunctionKey:
        state_ = State::Ground;
        break;
    }
  }
}

void KeyDecoder::ground(uint8_t b, KeyTime now, std::vector<Key>& keys) {
  if (b == kEsc) {
    state_ = State::Escape;
    escapeAt_ = now;
  } else if (b >= 0x20 && b <= 0x7E) {
    keys.push_back(Key{KeyCode::Character, static_cast<char>(b)});
  } else if (b == kCtrlC) {
    keys.push_back(key(KeyCode::Interrupt));
  } else if (b == kCtrlD) {
    keys.push_back(key(KeyCode::EndOfInput));
  }
  // Other control bytes (Enter, Tab, Backspace, Ctrl-Z) and bytes above 0x7E are not keys here.
}

void KeyDecoder::finishControlSequence(uint8_t final, std::vector<Key>& keys) {
  if (parameters_.size() > kLongestParameters) return;
  // "1;1:3": the key's number, its modifiers and, where the terminal reports them, the event:
  // 1 pressed, 2 repeated, 3 released.
  std::string numbers = parameters_;
  bool released = false;
  const std::size_t colon = numbers.find(':');
  if (colon != std::string::npos) {
    const std::string event = numbers.substr(colon + 1);
    if (numbers.find(';') > colon || (event != "1" && event != "2" && event != "3")) return;
    released = event == "3";
    numbers.erase(colon);
  }
  if (numbers.find_first_not_of("0123456789;") != std::string::npos) return;
  const long number = std::strtol(numbers.c_str(), nullptr, 10);
  Key found;
  if (final == '~') {
    // "5~" or, with modifiers, "5;2~": the key's number comes first.
    const std::optional<KeyCode> code = tildeKey(number);
    if (!code) return;
    found = key(*code);
  } else if (final == 'u') {
    // A key by its character's number; Esc so is told apart from the start of a sequence
    // without waiting.
    if (number == kEsc) {
      found = key(KeyCode::Escape);
    } else if (number >= 0x20 && number <= 0x7E) {
      found = Key{KeyCode::Character, static_cast<char>(number)};
    } else {
      return;
    }
  } else {
    const std::optional<KeyCode> code = letterKey(final);
    if (!code) return;
    found = key(*code);
  }
  found.released = released;
  keys.push_back(found);
}

void KeyDecoder::expire(KeyTime now, std::vector<Key>& keys) {
  if (state_ == State::Ground || now - escapeAt_ < kEscapeWait) return;
  if (state_ == State::Escape) keys.push_back(key(KeyCode::Escape));
  state_ = State::Ground;
}

std::optional<KeyTime> KeyDecoder::deadline() const {
  if (state_ == State::Ground) return std::nullopt;
  return escapeAt_ + kEscapeWait;
}

namespace {

using Kind = KeyAction::Kind;

struct Binding {
  Key key;
  const char* name;     // in the full help
  const char* summary;  // in the one-line summary ("arrows" for all four)
  const char* group;    // the summary's heading
  Kind kind;
  int32_t code = 0;  // Camera: the module's command code
  char through = 0;  // the binding covers the characters from key's up to this one
};

Key character(char c) { return Key{KeyCode::Character, c}; }
Key code(KeyCode c) { return Key{c, 0}; }

// The summary follows the table's order: the arrows and the keypad first, then the laptop block
// row by row.
// clang-format off
const Binding kBindings[] = {
    {code(KeyCode::Up),       "Up",    "arrows", "move", Kind::Camera, PTZ_UP},
    {code(KeyCode::Down),     "Down",  "arrows", "move", Kind::Camera, PTZ_DOWN},
    {code(KeyCode::Left),     "Left",  "arrows", "move", Kind::Camera, PTZ_LEFT},
    {code(KeyCode::Right),    "Right", "arrows", "move", Kind::Camera, PTZ_RIGHT},
    {code(KeyCode::Home),     "Home",  "keypad", "move", Kind::Camera, PTZ_UP_LEFT},
    {code(KeyCode::PageUp),   "PgUp",  "keypad", "move", Kind::Camera, PTZ_UP_RIGHT},
    {code(KeyCode::End),      "End",   "keypad", "move", Kind::Camera, PTZ_DOWN_LEFT},
    {code(KeyCode::PageDown), "PgDn",  "keypad", "move", Kind::Camera, PTZ_DOWN_RIGHT},
    {character('u'), "u", "u", "move", Kind::Camera, PTZ_UP_LEFT},
    {character('i'), "i", "i", "move", Kind::Camera, PTZ_UP},
    {character('o'), "o", "o", "move", Kind::Camera, PTZ_UP_RIGHT},
    {character('j'), "j", "j", "move", Kind::Camera, PTZ_LEFT},
    {character('l'), "l", "l", "move", Kind::Camera, PTZ_RIGHT},
    {character('m'), "m", "m", "move", Kind::Camera, PTZ_DOWN_LEFT},
    {character(','), ",", ",", "move", Kind::Camera, PTZ_DOWN},
    {character('.'), ".", ".", "move", Kind::Camera, PTZ_DOWN_RIGHT},
    {character(' '), "space", "space", "stop", Kind::Camera, PTZ_STOP},
    {character('k'), "k", "k", "stop", Kind::Camera, PTZ_STOP},
    {code(KeyCode::Center), "keypad-5", "keypad", "stop", Kind::Camera, PTZ_STOP},
    {character('+'), "+", "+", "zoom", Kind::Camera, PTZ_ZOOM_TELE},
    {character('='), "=", "=", "zoom", Kind::Camera, PTZ_ZOOM_TELE},
    {character('-'), "-", "-", "zoom", Kind::Camera, PTZ_ZOOM_WIDE},
    {character('['), "[", "[", "focus", Kind::Camera, PTZ_FOCUS_NEAR},
    {character(']'), "]", "]", "focus", Kind::Camera, PTZ_FOCUS_FAR},
    {character('{'), "{", "{", "iris", Kind::Camera, PTZ_IRIS_CLOSE},
    {character('}'), "}", "}", "iris", Kind::Camera, PTZ_IRIS_OPEN},
    {character('0'), "0-9", "0-9", "go to", Kind::Preset, 0, '9'},
    {character('p'), "p 0-9", "p 0-9", "set", Kind::SetPresetPrompt},
    {code(KeyCode::Escape), "Esc", "Esc", "set", Kind::Cancel},
    {character('<'), "<", "<", "speed", Kind::SpeedDown},
    {character('s'), "s", "s", "speed", Kind::SpeedDown},
    {character('>'), ">", ">", "speed", Kind::SpeedUp},
    {character('S'), "S", "S", "speed", Kind::SpeedUp},
    {character('t'), "t", "t", "tour", Kind::StartTour},
    {character('T'), "T", "T", "tour", Kind::Camera, PTZ_STOP_TOUR},
    {character('?'), "?", "?", "help", Kind::Help},
    {character('q'), "q", "q", "quit", Kind::Quit},
    {code(KeyCode::EndOfInput), "Ctrl-D", "Ctrl-D", "quit", Kind::Quit},
    {code(KeyCode::Interrupt), "Ctrl-C", "Ctrl-C", "quit", Kind::Quit},
};
// clang-format on

struct Entry {
  Key key;
  KeyAction action;
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = [] {
    std::vector<Entry> list;
    for (const Binding& b : kBindings) {
      const char last = b.through != 0 ? b.through : b.key.character;
      for (Key key = b.key;; ++key.character) {
        KeyAction action;
        action.kind = b.kind;
        if (b.kind == Kind::Camera) action.command = ptztools::controlCommand(b.code);
        if (b.kind == Kind::Preset) action.preset = static_cast<uint8_t>(key.character - '0');
        list.push_back({key, action});
        if (key.character >= last) break;
      }
    }
    return list;
  }();
  return all;
}

// What a key does, in a few words: a camera command's own help up to its first remark.
std::string descriptionOf(const Binding& b) {
  switch (b.kind) {
    case Kind::Camera: {
      const std::string help = ptztools::simpleCommand(b.code)->help;
      return help.substr(0, help.find_first_of("(\n"));
    }
    case Kind::Preset:
      return "go to preset 0..9";
    case Kind::SetPresetPrompt:
      return "store this view as preset 0..9";
    case Kind::Cancel:
      return "forget a p";
    case Kind::SpeedDown:
      return "pan and tilt one step slower";
    case Kind::SpeedUp:
      return "one step faster (the speed is stored for the camera)";
    case Kind::StartTour:
      return "start the tour given with --tour";
    case Kind::Help:
      return "show these keys";
    case Kind::Quit:
      return "stop what the keys started and quit";
    case Kind::None:
      break;
  }
  return "";
}

// Appends `word` to the blank-separated `list` unless it is there already.
void addOnce(std::string& list, const std::string& word) {
  const std::string padded = " " + list + " ";
  if (padded.find(" " + word + " ") != std::string::npos) return;
  if (!list.empty()) list += " ";
  list += word;
}

// Joins `words` under `headings` in first-seen order: {heading, words}.
void addToGroup(std::vector<std::pair<std::string, std::string>>& groups,
                const std::string& heading, const std::string& word) {
  for (auto& group : groups) {
    if (group.first == heading) {
      addOnce(group.second, word);
      return;
    }
  }
  groups.emplace_back(heading, word);
}

}  // namespace

const KeyAction& actionFor(const Key& key) {
  static const KeyAction kNone;
  Key pressed = key;
  pressed.released = false;
  for (const Entry& e : entries()) {
    if (e.key == pressed) return e.action;
  }
  return kNone;
}

std::string keyHelpText() {
  // Actions in the order of their first key, each with its keys; the description tells one
  // action from another.
  struct Group {
    std::string heading;
    std::vector<std::pair<std::string, std::string>> actions;  // description, key names
  };
  std::vector<Group> groups;
  for (const Binding& b : kBindings) {
    if (groups.empty() || groups.back().heading != b.group) groups.push_back({b.group, {}});
    std::string what = descriptionOf(b);
    while (!what.empty() && what.back() == ' ') what.pop_back();
    addToGroup(groups.back().actions, what, b.name);
  }
  // Two actions of a group to a line ("zoom in / zoom out"), so that the list fits a screen of
  // 24 lines with the status line below it.
  std::string text;
  for (const Group& group : groups) {
    const auto& actions = group.actions;
    for (std::size_t i = 0; i < actions.size(); i += 2) {
      std::string keys = actions[i].second;
      std::string what = actions[i].first;
      if (i + 1 < actions.size()) {
        keys += " / " + actions[i + 1].second;
        what += " / " + actions[i + 1].first;
      }
      text += ptztools::helpEntry(keys, what, kKeyHelpColumn);
    }
  }
  return text;
}

std::string keySummary() {
  std::vector<std::pair<std::string, std::string>> groups;  // heading, keys
  for (const Binding& b : kBindings) addToGroup(groups, b.group, b.summary);
  std::string text;
  for (const auto& group : groups) {
    if (!text.empty()) text += "  ";
    text += group.first + ": " + group.second;
  }
  return text;
}

namespace {

constexpr int kStep = 10;
constexpr int kFastest = 100;

}  // namespace

std::optional<PanTilt> steppedSpeed(PanTilt speed, bool faster) {
  int target;
  if (faster) {
    const int fastest = std::max(speed.pan, speed.tilt);
    if (fastest >= kFastest) return std::nullopt;
    target = (fastest / kStep + 1) * kStep;
  } else {
    const int slowest = std::min(speed.pan, speed.tilt);
    if (slowest == 0) return std::nullopt;
    target = std::min(kFastest, (slowest - 1) / kStep * kStep);
  }
  const uint8_t value = static_cast<uint8_t>(target);
  return PanTilt{value, value};
}

namespace {

using Kind = KeyAction::Kind;

// The module repeats a running plain move (up, down, left, right) at a new speed by itself; a
// diagonal keeps its old speed until its next frame.
bool isDiagonal(int32_t code) { return code >= PTZ_UP_LEFT && code <= PTZ_DOWN_RIGHT; }

}  // namespace

KeyController::KeyController(Mode mode, HoldTimes times, std::optional<Command> tour)
    : mode_(mode), times_(times), tour_(std::move(tour)) {}

KeyController::Result KeyController::press(const KeyAction& action, KeyTime now, PanTilt speed) {
  Result result;
  if (prompt_) {
    // The key after `p`: a digit sets that preset; any other key only takes the `p` back.
    prompt_ = false;
    if (action.kind == Kind::Preset) {
      endMotion(result);
      result.commands.push_back(ptztools::setPresetCommand(action.preset));
    } else if (action.kind == Kind::Quit) {
      result.quit = true;
    }
    return result;
  }

  switch (action.kind) {
    case Kind::None:
    case Kind::Cancel:
      break;
    case Kind::Camera:
      if (isMotionCode(action.command.code)) {
        startMotion(action.command, now, result);
      } else if (action.command.code == PTZ_STOP) {
        moving_ = false;
        result.commands.push_back(action.command);  // also when nothing moves: asked for
      } else {
        endMotion(result);
        result.commands.push_back(action.command);
      }
      break;
    case Kind::Preset:
      endMotion(result);
      result.commands.push_back(ptztools::gotoCommand(action.preset));
      break;
    case Kind::SetPresetPrompt:
      prompt_ = true;
      break;
    case Kind::SpeedDown:
    case Kind::SpeedUp:
      stepSpeed(action.kind == Kind::SpeedUp, speed, result);
      break;
    case Kind::StartTour:
      if (!tour_) {
        result.notice = "no tour: start ptzhost with --tour P:PAN:TILT:DWELL ...";
      } else {
        endMotion(result);
        result.commands.push_back(*tour_);
      }
      break;
    case Kind::Help:
      result.help = true;
      break;
    case Kind::Quit:
      result.quit = true;
      break;
  }
  return result;
}

void KeyController::startMotion(const Command& motion, KeyTime now, Result& result) {
  if (moving_ && motion_.code == motion.code) {
    // The same key again: the terminal's repeat of a held key. Nothing new for the camera.
    lastSeen_ = now;
    repeated_ = true;
    return;
  }
  moving_ = true;
  motion_ = motion;
  pressedAt_ = lastSeen_ = now;
  repeated_ = false;
  result.commands.push_back(motion);
}

void KeyController::endMotion(Result& result) {
  if (!moving_) return;
  moving_ = false;
  result.commands.push_back(ptztools::controlCommand(PTZ_STOP));
}

void KeyController::stepSpeed(bool faster, PanTilt speed, Result& result) {
  const std::optional<PanTilt> next = steppedSpeed(speed, faster);
  if (!next) {
    result.notice = faster ? "fastest speed already" : "slowest speed already";
    return;
  }
  result.commands.push_back(ptztools::speedCommand(next->pan, next->tilt));
  if (moving_ && isDiagonal(motion_.code)) result.commands.push_back(motion_);
}

KeyController::Result KeyController::release(const KeyAction& action) {
  Result result;
  if (mode_ == Mode::Hold && moving_ && action.kind == Kind::Camera &&
      action.command.code == motion_.code) {
    endMotion(result);
  }
  return result;
}

KeyController::Result KeyController::tick(KeyTime now) {
  Result result;
  const std::optional<KeyTime> due = deadline();
  if (due && now >= *due) endMotion(result);
  return result;
}

std::optional<KeyTime> KeyController::deadline() const {
  if (!moving_ || mode_ == Mode::Latch) return std::nullopt;
  if (repeated_) return lastSeen_ + times_.release;
  return pressedAt_ + std::max(times_.repeatDelay, times_.release);
}

void CommandOutbox::post(const Command& command) {
  if (closed_) return;
  if (ptztools::isMotionCode(command.code) || command.code == PTZ_STOP) {
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [](const Command& c) { return ptztools::isMotionCode(c.code); }),
                   waiting_.end());
  }
  // A held preset or tour key repeats its command: once waiting is enough.
  const bool repeat = !waiting_.empty() && command.code != PTZ_STOP && waiting_.back() == command;
  if (!repeat) waiting_.push_back(command);
}

bool CommandOutbox::take(Command& command) {
  if (waiting_.empty()) return false;
  command = std::move(waiting_.front());
  waiting_.pop_front();
  return true;
}

void CommandOutbox::close(bool keepWaiting) {
  closed_ = true;
  if (!keepWaiting) waiting_.clear();
}

namespace {

constexpr uint64_t kLongestMs = 60000;

bool looksLikeTourStop(const std::string& word) {
  return word.find(':') != std::string::npos && !ptztools::looksLikeOption(word);
}

void noteKeyboardOnly(ptztools::ArgumentScanner& args, KeyboardOptions& options) {
  if (options.firstKeyboardOnly.empty()) options.firstKeyboardOnly = args.word();
}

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
    options.times.repeatDelay =
        std::chrono::milliseconds(args.number(0, kLongestMs, "value for --repeat-delay-ms"));
  } else if (args.is("--tour")) {
    noteKeyboardOnly(args, options);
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
  if (!keys.value && !options.firstKeyboardOnly.empty()) {
    keys.error = options.firstKeyboardOnly +
                 " is for the keyboard mode, which needs a terminal on standard input and no "
                 "commands (--keys)";
  }
  return keys;
}

}  // namespace ptzhost
