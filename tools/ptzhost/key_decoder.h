// Bytes from a terminal turned into keys: printable characters, the arrow and keypad keys (which
// a terminal sends as escape sequences) and a lone Esc. Everything else a terminal may send
// (function keys, Alt combinations, mouse reports, bytes of other alphabets) is passed over
// whole, so that no part of an unknown sequence is read as a key of its own.
//
// No terminal calls here: the bytes come from whatever reads the console, with the time they
// arrived, so that a test can feed them with a clock of its own.
#ifndef TOOLS_PTZHOST_KEY_DECODER_H
#define TOOLS_PTZHOST_KEY_DECODER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ptzhost {

using KeyClock = std::chrono::steady_clock;
using KeyTime = KeyClock::time_point;

enum class KeyCode {
  Character,  // a printable ASCII character, space included
  Up,
  Down,
  Left,
  Right,
  Home,        // the keypad's 7 without Num Lock
  PageUp,      // 9
  End,         // 1
  PageDown,    // 3
  Center,      // 5
  Escape,      // Esc on its own
  Interrupt,   // Ctrl-C, where the console hands it over as a byte
  EndOfInput,  // Ctrl-D
};

struct Key {
  KeyCode code = KeyCode::Character;
  char character = 0;  // for KeyCode::Character
  // The key was let go. Terminals that report releases do so in the form of the keyboard
  // protocol that added them: the key's sequence with the event (3) after its modifiers,
  // "ESC [ 1 ; 1 : 3 A" for Up, "ESC [ 106 ; 1 : 3 u" for j. The Windows console reports every
  // release, and its reader hands them over in that form.
  bool released = false;

  bool operator==(const Key& other) const {
    return code == other.code && character == other.character && released == other.released;
  }
};

class KeyDecoder {
 public:
  // An Esc that nothing follows within this time is the Esc key; a terminal sends the bytes of
  // a sequence together, and a link that splits them rarely delays the rest this long.
  static constexpr std::chrono::milliseconds kEscapeWait{100};

  // Decodes bytes that arrived at `now` and appends the keys they complete. A sequence begun
  // long enough ago is settled first, as expire() would.
  void feed(const uint8_t* bytes, std::size_t count, KeyTime now, std::vector<Key>& keys);

  // Settles a sequence begun at least kEscapeWait before `now`: a lone Esc becomes the Escape
  // key, a sequence cut short is dropped.
  void expire(KeyTime now, std::vector<Key>& keys);

  // When expire() has something to settle; nothing while no sequence is open.
  std::optional<KeyTime> deadline() const;

 private:
  enum class State { Ground, Escape, ControlSequence, SingleShift, ConsoleFunctionKey };
  void ground(uint8_t byte, KeyTime now, std::vector<Key>& keys);
  void finishControlSequence(uint8_t final, std::vector<Key>& keys);

  State state_ = State::Ground;
  KeyTime escapeAt_{};
  std::string parameters_;  // of a control sequence, bounded
};

}  // namespace ptzhost

#endif
