// The scan that finds where a settings line could start with a key or a section could begin: the
// processor's wide compares and the portable scan give exactly the places the rule names, in
// hand-made texts (a key at the text's ends, beside every kind of delimiter, in both cases, on
// either side of a 64-byte block) and in many random ones.
#include "platform/posix/key_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The rule, position by position: a '[', or the key (either case) with a byte up to 0x20 or the
// text's start before it and a byte up to 0x20, '=' or the text's end after it.
bool standsThere(const std::string& text, size_t at, const std::string& key) {
  if (text[at] == '[') return true;
  if (at + key.size() > text.size()) return false;
  if (at > 0 && static_cast<unsigned char>(text[at - 1]) > 0x20) return false;
  const size_t after = at + key.size();
  if (after < text.size() && static_cast<unsigned char>(text[after]) > 0x20 && text[after] != '=') {
    return false;
  }
  for (size_t i = 0; i < key.size(); ++i) {
    if (folded(text[at + i]) != folded(key[i])) return false;
  }
  return true;
}

std::vector<size_t> expectedPlaces(const std::string& text, const std::string& key) {
  std::vector<size_t> places;
  for (size_t at = 0; at < text.size(); ++at) {
    if (standsThere(text, at, key)) places.push_back(at);
  }
  return places;
}

typedef size_t (*Scan)(ini::Span, size_t, ini::Span);

// Every place a scan gives, from the start, each next one asked from the place after the last.
std::vector<size_t> placesFound(Scan scan, const std::string& text, const std::string& key) {
  std::vector<size_t> places;
  const ini::Span t{text.data(), text.size()};
  const ini::Span k{key.data(), key.size()};
  for (size_t at = scan(t, 0, k); at < text.size(); at = scan(t, at + 1, k)) {
    places.push_back(at);
  }
  return places;
}

void expectBothScansFind(const std::string& text, const std::string& key,
                         const std::vector<size_t>& want) {
  EXPECT_EQ(placesFound(ini::nextKeyCandidate, text, key), want) << testing::PrintToString(text);
  EXPECT_EQ(placesFound(ini::nextKeyCandidatePortable, text, key), want)
      << testing::PrintToString(text);
}

// A literal's bytes, NULs included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

struct Case {
  const char* what;
  std::string text;
  const char* key;
  std::vector<size_t> places;
};

TEST(KeyScan, FindsThePlacesOfTheRule) {
  const std::string block(64, 'x');  // pushes what follows into the next wide block
  // Each '[' at the last or first byte of the stretch that the scan searches for one at a time
  // (4 KiB from where it starts: 1, then the byte after each '[').
  std::string brackets(12600, 'x');
  for (size_t at : {4096, 8192, 8193, 12290}) brackets[at] = '[';
  brackets.replace(12500, 3, "\n7=");
  const Case cases[] = {
      {"the key alone", "7", "7", {0}},
      {"at the start, before '='", "7=1\r\n", "7", {0}},
      {"after each line end", "1=2\r\n7=3\n7=4\r7=5", "7", {5, 9, 13}},
      {"after blanks and a NUL",
       bytes(" 7=1\t7 \v7\f7\x1a"
             "7\0"
             "7="),
       "7",
       {1, 5, 8, 10, 12, 14}},
      {"followed by what may end a name", bytes("\n7 \n7\t\n7\0\n7\r\n7"), "7", {1, 4, 7, 10, 13}},
      {"not inside a longer name or a value", "17=7\r\n71=5\r\n7x=1\r\n=7\r\n", "7", {}},
      {"not after a byte above the delimiters",
       "!7=1\r\n\xc3\xa9"
       "7=2\r\n\x80"
       "7\r\n\xff"
       "7",
       "7",
       {}},
      {"a longer key", "\r\n123456=1\r\n1234567=2\r\n0123456=3\r\n123456", "123456", {2, 34}},
      {"letters in either case", "\nAbC=1\nabc=2\nABc=3\nabd=4", "aBc", {1, 7, 13}},
      {"every '['", "x[y]\r\n[PelcoD_Brastok]\r\n  [", "7", {1, 6, 26}},
      {"beyond a wide block", block + "\r\n7=1\r\n" + block + "[s]\r\n 7", "7", {66, 135, 141}},
      {"at the end of the first wide block",
       std::string(63, ' ') + "7=1" + std::string(70, ' '),
       "7",
       {63}},
      {"a key longer than what is left", "\n1234", "123456", {}},
      {"a '[' at either end of a stretch searched for one",
       brackets,
       "7",
       {4096, 8192, 8193, 12290, 12501}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(expectedPlaces(c.text, c.key), c.places) << "the table row itself";
    expectBothScansFind(c.text, c.key, c.places);
  }
}

// Texts of the bytes that matter to the rule (delimiters, the bytes just above them and from 0x80,
// '=', '[', the key's own bytes in both cases, digits), of every length across a few wide blocks
// and a few windows of the search for '[', against the rule itself.
TEST(KeyScan, RandomTextsGiveThePlacesOfTheRule) {
  const std::string alphabet = std::string("\r\n \t\v\f\x1a!=[]x0123456789aAbB\x80\xa9\xff") + '\0';
  const char* const keys[] = {"7", "12", "123", "1234567", "AB", "b", "0x1"};
  std::mt19937 random(20261231);
  for (int round = 0; round < 3000; ++round) {
    const std::string key = keys[round % (sizeof keys / sizeof keys[0])];
    // One in ten long, with a '[' only here and there, so that the scan's search for the next
    // '[' moves on by windows.
    const bool sparse = round % 10 == 0;
    std::string text(sparse ? random() % 20000 : random() % 300, ' ');
    for (char& c : text) {
      c = alphabet[random() % alphabet.size()];
      if (sparse && c == '[') c = ' ';
    }
    // Copies of the key here and there, so that there is something to find.
    for (size_t at = random() % 8; at + key.size() < text.size(); at += 1 + random() % 40) {
      text.replace(at, key.size(), key);
    }
    for (int brackets = sparse ? static_cast<int>(random() % 4) : 0; brackets > 0 && !text.empty();
         --brackets) {
      text[random() % text.size()] = '[';
    }
    expectBothScansFind(text, key, expectedPlaces(text, key));
    if (HasFailure()) return;
  }
}

}  // namespace
