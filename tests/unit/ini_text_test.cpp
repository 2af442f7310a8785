// The one-pass key search of the settings text: whatever pieces a file's text comes in (whole,
// a line at a time, a CR LF cut between its two bytes), it finds what the whole-text reader
// finds, for every file of the shared read table and a few keys; and it says as soon as the
// rest of the text cannot change the answer.
#include "platform/posix/ini_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ini_case_table.h"
#include "platform/posix/ini_encoding.h"

namespace {

const char kSection[] = "PelcoD_Brastok";

std::string asString(ini::Span s) { return std::string(s.data, s.size); }

// The text cut after every line end (each CR and each LF byte, so a CR LF is cut in two), or
// not at all.
std::vector<std::string> piecesOf(const std::string& text, bool cut) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    piece += c;
    if (cut && (c == '\r' || c == '\n')) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty() || pieces.empty()) pieces.push_back(piece);
  return pieces;
}

// What the search finds, fed the pieces one after another until it says it is settled.
bool searchPieces(const std::vector<std::string>& pieces, const char* key, std::string* value) {
  ini::KeySearch search(kSection, key);
  for (const std::string& piece : pieces) {
    if (search.feed(ini::Span{piece.data(), piece.size()})) break;
  }
  if (search.found()) *value = asString(search.value());
  return search.found();
}

TEST(KeySearch, FindsWhatTheWholeTextReaderFindsInEveryTableFile) {
  const std::vector<testing_support::ReadCase> cases = testing_support::loadReadCases();
  ASSERT_GT(cases.size(), 20u);
  for (const testing_support::ReadCase& c : cases) {
    ASSERT_TRUE(c.error.empty()) << "ini_cases.txt line " << c.line << ": " << c.error;
    ini::FileText file;
    ASSERT_TRUE(file.decode(ini::Span{c.file.bytes.data(), c.file.bytes.size()}));
    const std::string text = asString(file.text());
    for (const char* key : {"7", "17", "70", "8", "novalue", ""}) {
      ini::Span expected{nullptr, 0};
      const bool wanted = ini::findValue(file.text(), kSection, key, &expected);
      for (bool cut : {false, true}) {
        std::string value;
        EXPECT_EQ(searchPieces(piecesOf(text, cut), key, &value), wanted)
            << "line " << c.line << ", key \"" << key << "\", cut " << cut;
        if (wanted) {
          EXPECT_EQ(value, asString(expected)) << "line " << c.line << ", key " << key;
        }
      }
    }
  }
}

TEST(KeySearch, SaysWhenTheRestOfTheTextCannotMatter) {
  struct Case {
    const char* what;
    const char* firstPiece;
    bool settled;
    bool found;
  };
  const Case cases[] = {
      {"the key found", "[PelcoD_Brastok]\r\n7=5\r\n", true, true},
      {"the section over without it", "[PelcoD_Brastok]\r\n8=5\r\n[Other]\r\n", true, false},
      {"the section still open", "[PelcoD_Brastok]\r\n8=5\r\n", false, false},
      {"the section not begun", "[Other]\r\n7=5\r\n", false, false},
  };
  for (const Case& c : cases) {
    ini::KeySearch search(kSection, "7");
    EXPECT_EQ(search.feed(ini::Span{c.firstPiece, strlen(c.firstPiece)}), c.settled) << c.what;
    EXPECT_EQ(search.found(), c.found) << c.what;
  }
}

}  // namespace
