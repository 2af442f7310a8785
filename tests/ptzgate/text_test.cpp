// The one rule for control characters in text from outside, and characters counted as people
// count them.
#include "ptzgate/text.h"

#include <gtest/gtest.h>

namespace ptzgate {
namespace {

TEST(Text, ControlsAreFoundAndCharactersCounted) {
  struct Case {
    std::string text;
    bool control;
    std::optional<std::size_t> length;
  } cases[] = {
      {"north gate", false, 10},
      {"", false, 0},
      {"caf\xC3\xA9", false, 4},
      {"\xE2\x82\xAC 5", false, 3},    // the euro sign
      {"\xF0\x9F\x93\xB7", false, 1},  // a camera, beyond the basic plane
      {"a\x1b[2J", true, 5},           // ESC
      {"a\x7F", true, 2},              // DEL
      {"a\xC2\x9B"
       "2J",
       true, 4},                              // CSI as a C1 control
      {"\xC2\xA0", false, 1},                 // no-break space is a character
      {"\xC3", false, std::nullopt},          // cut short
      {"\xC0\xAF", false, std::nullopt},      // overlong '/'
      {"\xED\xA0\x80", false, std::nullopt},  // a surrogate
      {"\xFF", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holdsControl(c.text), c.control) << c.text;
    EXPECT_EQ(utf8Length(c.text), c.length) << c.text;
  }
  EXPECT_EQ(trimmed(" \t a b \t"), "a b");
  EXPECT_EQ(trimmed(" \t "), "");
  EXPECT_EQ(foldedCase("North \xC3\x89"), "north \xC3\x89");
}

}  // namespace
}  // namespace ptzgate
