/*
 * Looks keys up with actionFor() and checks what each one stands for: a camera command with its
 * code, a preset number, or another kind of action. The two help texts are checked apart from
 * that, by searching them for fixed pieces of text. A key whose meaning changes therefore needs a
 * change in the tables here and in the expected help lines.
 */
#include "ptzhost/key_map.h"

#include <gtest/gtest.h>

namespace ptzhost {
namespace {

using ptztools::Command;

using Kind = KeyAction::Kind;

Key character(char c) { return Key{KeyCode::Character, c}; }
Key key(KeyCode code) { return Key{code, 0}; }

// A key and the camera code its command must carry; the kind and the command type are the same for
// the whole table.
struct CameraKey {
  Key key;
  int32_t code;
};

TEST(KeyMap, MoveKeysFollowTheirLayout) {
  // The arrows; the keypad without Num Lock (7 9 1 3 and 5); and the laptop block
  //   u i o / j k l / m , .
  const CameraKey cases[] = {
      {key(KeyCode::Up), PTZ_UP},         {key(KeyCode::Down), PTZ_DOWN},
      {key(KeyCode::Left), PTZ_LEFT},     {key(KeyCode::Right), PTZ_RIGHT},
      {key(KeyCode::Home), PTZ_UP_LEFT},  {key(KeyCode::PageUp), PTZ_UP_RIGHT},
      {key(KeyCode::End), PTZ_DOWN_LEFT}, {key(KeyCode::PageDown), PTZ_DOWN_RIGHT},
      {key(KeyCode::Center), PTZ_STOP},   {character('u'), PTZ_UP_LEFT},
      {character('i'), PTZ_UP},           {character('o'), PTZ_UP_RIGHT},
      {character('j'), PTZ_LEFT},         {character('k'), PTZ_STOP},
      {character('l'), PTZ_RIGHT},        {character('m'), PTZ_DOWN_LEFT},
      {character(','), PTZ_DOWN},         {character('.'), PTZ_DOWN_RIGHT},
      {character(' '), PTZ_STOP},         {character('+'), PTZ_ZOOM_TELE},
      {character('='), PTZ_ZOOM_TELE},    {character('-'), PTZ_ZOOM_WIDE},
      {character('['), PTZ_FOCUS_NEAR},   {character(']'), PTZ_FOCUS_FAR},
      {character('{'), PTZ_IRIS_CLOSE},   {character('}'), PTZ_IRIS_OPEN},
      {character('T'), PTZ_STOP_TOUR},
  };
  for (const CameraKey& c : cases) {
    // Both parts are printed because a key that is no character has 0 as its character, and only
    // its code tells which one failed.
    SCOPED_TRACE(std::string(1, c.key.character) + " / " +
                 std::to_string(static_cast<int>(c.key.code)));
    const KeyAction& action = actionFor(c.key);
    EXPECT_EQ(action.kind, Kind::Camera);
    EXPECT_EQ(action.command.code, c.code);
    EXPECT_EQ(action.command.type, Command::Type::Control);
  }
}

// Letters count by case: s slows down and S speeds up, q quits and Q does nothing. The capital T
// is missing here because it is a camera command, tested with the move keys, while t has a kind of
// its own.
TEST(KeyMap, TheOtherKeys) {
  for (char digit = '0'; digit <= '9'; ++digit) {
    const KeyAction& action = actionFor(character(digit));
    EXPECT_EQ(action.kind, Kind::Preset);
    // The preset is the digit's value, not its character code: '7' - '0' is 7.
    EXPECT_EQ(action.preset, digit - '0');
  }
  const std::pair<Key, Kind> cases[] = {
      {character('p'), Kind::SetPresetPrompt},
      {key(KeyCode::Escape), Kind::Cancel},
      {character('<'), Kind::SpeedDown},
      {character('s'), Kind::SpeedDown},
      {character('>'), Kind::SpeedUp},
      {character('S'), Kind::SpeedUp},
      {character('t'), Kind::StartTour},
      {character('?'), Kind::Help},
      {character('q'), Kind::Quit},
      {key(KeyCode::EndOfInput), Kind::Quit},
      {key(KeyCode::Interrupt), Kind::Quit},
      {character('x'), Kind::None},
      {character('Q'), Kind::None},
      {character('\\'), Kind::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(actionFor(c.first).kind, c.second) << c.first.character;
  }
}

TEST(KeyMap, TheHelpNamesEveryKeyWithWhatItDoes) {
  const std::string help = keyHelpText();
  // The pieces carry their spacing and closing newline, so a changed column or words added at the
  // end of a line fail as well.
  for (const char* line :
       {"  Left j / Right l  pan left / pan right\n", "  space k keypad-5  stop moving\n",
        "  t / T             start the tour given with --tour / stop the running\n"
        "                    preset tour\n",
        "  p 0-9 / Esc       store this view as preset 0..9 / forget a p\n",
        "  q Ctrl-D Ctrl-C   stop what the keys started and quit\n"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "in\n" << help;
  }
  // Shown at `?` under a "Keys:" line and above the status line: whole on a screen of 80x24.
  std::size_t lines = 0;
  // Each round takes one line: end is its newline, and from moves to just behind it. Text after
  // the last newline would be neither measured nor counted.
  for (std::size_t from = 0, end; (end = help.find('\n', from)) != std::string::npos;
       from = end + 1, ++lines) {
    // The length leaves out the newline; 79 keeps the last of the 80 columns free.
    EXPECT_LE(end - from, 79u) << help.substr(from, end - from);
  }
  // With the two lines around it, the help itself may have 22 lines at most.
  EXPECT_LE(lines + 2, 24u) << help;
  const std::string summary = keySummary();
  // Only the groups are pinned, not their order or what stands between them.
  for (const char* group :
       {"move: arrows keypad u i o j l m , .", "stop: space k keypad", "zoom: + = -", "focus: [ ]",
        "iris: { }", "go to: 0-9", "speed: < s > S", "tour: t T", "help: ?", "quit: q"}) {
    EXPECT_NE(summary.find(group), std::string::npos) << group << " in " << summary;
  }
}

}  // namespace
}  // namespace ptzhost
