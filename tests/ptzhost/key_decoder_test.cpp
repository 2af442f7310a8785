/*
 * Feeds byte strings to a KeyDecoder the way a terminal would deliver them and compares the keys
 * that come out. The table tests take a new decoder for each case, because a decoder keeps an
 * unfinished sequence from one feed to the next. The later tests rely on that: they split a
 * sequence over several feeds, or let the wait for its rest run out. Times are passed in by hand,
 * counted from kStart, so no test sleeps.
 */
#include "ptzhost/key_decoder.h"

#include <gtest/gtest.h>

namespace ptzhost {
namespace {

using namespace std::chrono_literals;

const KeyTime kStart{};

Key character(char c) { return Key{KeyCode::Character, c}; }
Key key(KeyCode code) { return Key{code, 0}; }

// Returns only the keys this one feed produced. What is still open stays in the decoder, so calls
// with the same decoder continue one another.
std::vector<Key> decode(KeyDecoder& decoder, const std::string& bytes, KeyTime at) {
  std::vector<Key> keys;
  decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at, keys);
  return keys;
}

// Makes failures readable: a character stands for itself, another key for its code's number in
// angle brackets. The released flag is not shown, so releases can't be compared through this.
std::string show(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& k : keys) {
    text += k.code == KeyCode::Character ? std::string(1, k.character)
                                         : "<" + std::to_string(static_cast<int>(k.code)) + ">";
  }
  return text;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

TEST(KeyDecoder, TurnsWhatTerminalsSendIntoKeys) {
  // The literal for Alt and a key is split before its 3 because a hex escape takes in every hex
  // digit that follows: written in one piece, \x1b3 would be read as one number instead of Esc and
  // 3.
  const Case cases[] = {
      {"letters, digits, signs and space",
       "jk 3+[}?",
       {character('j'), character('k'), character(' '), character('3'), character('+'),
        character('['), character('}'), character('?')}},
      {"arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {key(KeyCode::Up), key(KeyCode::Down), key(KeyCode::Right), key(KeyCode::Left)}},
      {"arrows in application cursor mode", "\x1bOA\x1bOD", {key(KeyCode::Up), key(KeyCode::Left)}},
      {"arrows with Shift or Ctrl", "\x1b[1;2A\x1b[1;5C", {key(KeyCode::Up), key(KeyCode::Right)}},
      {"keypad without Num Lock, xterm",
       "\x1b[H\x1b[5~\x1b[F\x1b[6~\x1b[E",
       {key(KeyCode::Home), key(KeyCode::PageUp), key(KeyCode::End), key(KeyCode::PageDown),
        key(KeyCode::Center)}},
      {"keypad, other terminals",
       "\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1b[G\x1bOH\x1bOF\x1bOE",
       {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End),
        key(KeyCode::Center), key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Center)}},
      {"Ctrl-C and Ctrl-D", "\x03\x04", {key(KeyCode::Interrupt), key(KeyCode::EndOfInput)}},
      // Function keys, Insert, Delete, a device report, a long sequence: nothing of them is read
      // as a key, the keys around them are.
      {"unknown sequences are passed over whole",
       "a\x1b[15~b\x1b[2~\x1b[3;5~\x1bOP\x1b[?1;2c\x1b[11;22;33;44;55;66;77;88A\x1b[200~c",
       {character('a'), character('b'), character('c')}},
      {"the Linux console's function keys", "\x1b[[Aq\x1b[[E", {character('q')}},
      {"Alt and a key is not the key",
       "\x1bj\x1b"
       "3x",
       {character('x')}},
      {"control bytes and bytes of other alphabets",
       "\r\n\t\x7f\x1a\x1c\xc3\xa9z",
       {character('z')}},
      {"a sequence cut by another", "\x1b[1\x1b[D", {key(KeyCode::Left)}},
      {"Esc pressed twice", "\x1b\x1b[A", {key(KeyCode::Escape), key(KeyCode::Up)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    // The whole string arrives at one instant, so no wait can run out here. With Esc pressed twice
    // it is the second Esc byte that settles the first as the Escape key.
    EXPECT_EQ(show(decode(decoder, c.bytes, kStart)), show(c.keys));
    EXPECT_FALSE(decoder.deadline().has_value()) << "a sequence was left open";
  }
}

// The form of terminals that report releases, which the Windows console reader speaks: a key by
// its sequence or its character's number, the event after the modifiers.
TEST(KeyDecoder, KeysByNumberAndTheirReleases) {
  struct Release {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  };
  // Takes the key by value, so only the copy in the expected list is marked.
  const auto released = [](Key k) {
    k.released = true;
    return k;
  };
  // The number after the colon is the event: 1 pressed, 2 repeated, 3 let go. So 106;1:3u is the
  // release of character 106, which is j, while 106;1:2u counts as one more press of it. Event 4,
  // or an event in another place, gives no key.
  const Release cases[] = {
      {"arrows and keypad let go",
       "\x1b[1;1:3A\x1b[1;5:3D\x1b[5;1:3~\x1b[1;1:3E",
       {released(key(KeyCode::Up)), released(key(KeyCode::Left)), released(key(KeyCode::PageUp)),
        released(key(KeyCode::Center))}},
      {"characters by number, pressed, repeated and let go",
       "\x1b[106u\x1b[106;1:2u\x1b[106;1:3u",
       {character('j'), character('j'), released(character('j'))}},
      {"Esc by number, followed at once by a key",
       "\x1b[27uj",
       {key(KeyCode::Escape), character('j')}},
      {"pressed events are presses", "\x1b[1;1:1B", {key(KeyCode::Down)}},
      {"other events, numbers and places of the event are no keys",
       "\x1b[1;1:4A\x1b[1:3A\x1b[9u\x1b[200;1:3u\x1b[1;1:3:3Cx",
       {character('x')}},
  };
  for (const Release& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    // Compares the keys themselves, not their text, since show() would make a release look like a
    // press.
    EXPECT_EQ(decode(decoder, c.bytes, kStart), c.keys);
    EXPECT_FALSE(decoder.deadline().has_value()) << "a sequence was left open";
  }
}

TEST(KeyDecoder, ALoneEscIsTheEscapeKeyOnceNothingFollowsIt) {
  KeyDecoder decoder;
  EXPECT_TRUE(decode(decoder, "\x1b", kStart).empty());
  // An open Esc sets a deadline at the time of its byte plus the wait; the caller has to call
  // expire() then, as no further byte may come.
  ASSERT_EQ(decoder.deadline(), kStart + KeyDecoder::kEscapeWait);

  std::vector<Key> keys;
  // The limit is inclusive: one millisecond before the deadline nothing happens, and at the
  // deadline itself the key is given out.
  decoder.expire(kStart + KeyDecoder::kEscapeWait - 1ms, keys);
  EXPECT_TRUE(keys.empty()) << "an arrow's bytes may still be on their way";
  decoder.expire(kStart + KeyDecoder::kEscapeWait, keys);
  EXPECT_EQ(show(keys), show({key(KeyCode::Escape)}));
  EXPECT_FALSE(decoder.deadline().has_value());
}

TEST(KeyDecoder, ASequenceSplitAcrossReadsIsStillOneKey) {
  KeyDecoder decoder;
  EXPECT_TRUE(decode(decoder, "\x1b", kStart).empty());
  // The bytes come 30 ms apart, so the wait has to be longer than that gap, or the Esc would come
  // out as a key and the arrow be lost.
  EXPECT_TRUE(decode(decoder, "[", kStart + 30ms).empty());
  EXPECT_EQ(show(decode(decoder, "D", kStart + 60ms)), show({key(KeyCode::Left)}));
}

TEST(KeyDecoder, BytesAfterTheWaitFollowALoneEsc) {
  // The Esc was alone: what comes after the wait is read afresh, not as the rest of a sequence.
  KeyDecoder decoder;
  EXPECT_TRUE(decode(decoder, "\x1b", kStart).empty());
  // No expire() is called in between: feed() itself settles the overdue Esc first and then reads
  // the new bytes, so the keys keep the order in which they were typed.
  EXPECT_EQ(show(decode(decoder, "[A", kStart + KeyDecoder::kEscapeWait + 1ms)),
            show({key(KeyCode::Escape), character('['), character('A')}));
}

TEST(KeyDecoder, ASequenceCutShortIsDroppedAfterTheWait) {
  KeyDecoder decoder;
  EXPECT_TRUE(decode(decoder, "\x1b[1;", kStart).empty());
  std::vector<Key> keys;
  // Unlike a lone Esc, a sequence that has already begun gives no key when its time is up, not
  // even Escape.
  decoder.expire(kStart + KeyDecoder::kEscapeWait, keys);
  EXPECT_TRUE(keys.empty());
  // Shows that the decoder starts afresh: had the cut sequence been kept, this A would have ended
  // it instead of being a letter.
  EXPECT_EQ(show(decode(decoder, "A", kStart + 200ms)), "A");
}

}  // namespace
}  // namespace ptzhost
