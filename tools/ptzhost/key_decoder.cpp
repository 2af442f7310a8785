#include "ptzhost/key_decoder.h"

#include <cstdlib>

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

}  // namespace ptzhost
