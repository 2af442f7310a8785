// The keys' state machine with a clock of the test's own: what a held, tapped, switched or
// latched key sends, and when.
#include "ptzhost/key_controller.h"

#include <gtest/gtest.h>

namespace ptzhost {
namespace {

using ptztools::Command;

using namespace std::chrono_literals;

const KeyTime kStart{};
const PanTilt kDefaultSpeed{78, 78};

KeyAction keyAction(char c) { return actionFor(Key{KeyCode::Character, c}); }
KeyAction keyAction(KeyCode code) { return actionFor(Key{code, 0}); }

// The commands as the host would write them: "left", "stop", "goto 3".
std::vector<std::string> texts(const KeyController::Result& result) {
  std::vector<std::string> out;
  for (const Command& c : result.commands) out.push_back(c.text);
  return out;
}

using Texts = std::vector<std::string>;

class Keys : public ::testing::Test {
 protected:
  explicit Keys(KeyController::Mode mode = KeyController::Mode::Hold,
                std::optional<Command> tour = std::nullopt)
      : controller_(mode, HoldTimes{300ms, 700ms}, std::move(tour)) {}

  // Presses `action` at `at` and collects what it sends.
  Texts press(const KeyAction& action, KeyTime at, PanTilt speed = kDefaultSpeed) {
    last_ = controller_.press(action, at, speed);
    return texts(last_);
  }
  Texts tick(KeyTime at) { return texts(controller_.tick(at)); }

  // A key held from `from` to `to`, repeating every `every` as a terminal does: everything it
  // and the ticks between its repeats sent.
  Texts hold(const KeyAction& action, KeyTime from, KeyTime to,
             std::chrono::milliseconds every = 33ms) {
    Texts sent;
    for (KeyTime t = from; t <= to; t += every) {
      for (const std::string& s : tick(t)) sent.push_back(s);
      for (const std::string& s : press(action, t)) sent.push_back(s);
    }
    return sent;
  }

  KeyController controller_;
  KeyController::Result last_;
};

TEST_F(Keys, AHeldKeyMovesOnceAndStopsAReleaseTimeAfterItsLastRepeat) {
  const KeyTime last = kStart + 990ms;
  EXPECT_EQ(hold(keyAction(KeyCode::Up), kStart, last), (Texts{"up"}));
  ASSERT_TRUE(controller_.deadline().has_value());
  EXPECT_EQ(*controller_.deadline(), last + 300ms);
  EXPECT_EQ(tick(last + 299ms), Texts{});
  EXPECT_EQ(tick(last + 300ms), (Texts{"stop"}));
  EXPECT_FALSE(controller_.deadline().has_value());
  EXPECT_EQ(tick(last + 2s), Texts{}) << "one stop only";
}

TEST_F(Keys, TheFirstPressAloneGoesOnUntilTheRepeatDelayHasPassed) {
  // A terminal repeats a held key only after its delay (X11: 660 ms); the move must not stop and
  // start again in that gap.
  EXPECT_EQ(press(keyAction('j'), kStart), (Texts{"left"}));
  EXPECT_EQ(tick(kStart + 699ms), Texts{});
  EXPECT_EQ(hold(keyAction('j'), kStart + 660ms, kStart + 1500ms, 40ms), Texts{});
  EXPECT_EQ(tick(kStart + 1500ms + 300ms), (Texts{"stop"}));

  // A tap: the move lasts the repeat delay and stops.
  EXPECT_EQ(press(keyAction('l'), kStart + 3s), (Texts{"right"}));
  EXPECT_EQ(tick(kStart + 3s + 700ms), (Texts{"stop"}));
}

TEST_F(Keys, ADifferentMoveKeyChangesTheDirectionWithoutAStop) {
  Texts sent = hold(keyAction(KeyCode::Left), kStart, kStart + 495ms);
  const Texts right = hold(keyAction(KeyCode::Right), kStart + 528ms, kStart + 990ms);
  sent.insert(sent.end(), right.begin(), right.end());
  EXPECT_EQ(sent, (Texts{"left", "right"}));
  EXPECT_EQ(tick(kStart + 990ms + 300ms), (Texts{"stop"}));
}

// Where the console reports releases (Windows), a held move stops as its key is let go, also
// before the repeats begin; the release of another key changes nothing.
TEST_F(Keys, ReleasingTheHeldKeyStopsAtOnce) {
  EXPECT_EQ(hold(keyAction(KeyCode::Left), kStart, kStart + 495ms), (Texts{"left"}));
  EXPECT_EQ(texts(controller_.release(keyAction(KeyCode::Right))), Texts{});
  EXPECT_EQ(texts(controller_.release(keyAction(KeyCode::Left))), (Texts{"stop"}));
  EXPECT_FALSE(controller_.deadline().has_value());

  EXPECT_EQ(press(keyAction('+'), kStart + 1s), (Texts{"zoom-tele"}));
  EXPECT_EQ(texts(controller_.release(keyAction('+'))), (Texts{"stop"}));
  EXPECT_EQ(texts(controller_.release(keyAction('+'))), Texts{});
}

TEST_F(Keys, LensKeysAreHeldLikeMoves) {
  EXPECT_EQ(hold(keyAction('+'), kStart, kStart + 500ms), (Texts{"zoom-tele"}));
  EXPECT_EQ(hold(keyAction('['), kStart + 530ms, kStart + 800ms), (Texts{"focus-near"}));
  EXPECT_EQ(tick(kStart + 800ms + 300ms), (Texts{"stop"}));
}

TEST_F(Keys, SpaceStopsAtOnceAndAlsoWhenNothingMoves) {
  EXPECT_EQ(press(keyAction('u'), kStart), (Texts{"up-left"}));
  EXPECT_EQ(press(keyAction(' '), kStart + 100ms), (Texts{"stop"}));
  EXPECT_FALSE(controller_.deadline().has_value());
  EXPECT_EQ(tick(kStart + 2s), Texts{});
  EXPECT_EQ(press(keyAction('k'), kStart + 3s), (Texts{"stop"}));
}

TEST_F(Keys, KeysWithoutAMeaningChangeNothing) {
  EXPECT_EQ(press(keyAction('j'), kStart), (Texts{"left"}));
  for (const KeyAction& a : {keyAction('x'), keyAction('Z'), keyAction(KeyCode::Escape)}) {
    EXPECT_EQ(press(a, kStart + 100ms), Texts{});
    EXPECT_FALSE(last_.quit);
  }
  EXPECT_EQ(controller_.motion(), PTZ_LEFT);
  // They do not keep a held move going either.
  EXPECT_EQ(tick(kStart + 700ms), (Texts{"stop"}));
}

TEST_F(Keys, PresetKeys) {
  EXPECT_EQ(press(keyAction('3'), kStart), (Texts{"goto 3"}));
  EXPECT_EQ(press(keyAction('p'), kStart + 1s), Texts{});
  EXPECT_TRUE(controller_.presetPrompt());
  EXPECT_EQ(press(keyAction('7'), kStart + 2s), (Texts{"set-preset 7"}));
  EXPECT_FALSE(controller_.presetPrompt());
  EXPECT_EQ(press(keyAction('0'), kStart + 3s), (Texts{"goto 0"}));

  // Any other key after p takes the p back and does nothing else.
  for (const KeyAction& a : {keyAction(KeyCode::Escape), keyAction('j'), keyAction('x')}) {
    EXPECT_EQ(press(keyAction('p'), kStart + 4s), Texts{});
    EXPECT_EQ(press(a, kStart + 5s), Texts{});
    EXPECT_FALSE(controller_.presetPrompt());
  }
  // q still quits.
  press(keyAction('p'), kStart + 6s);
  press(keyAction('q'), kStart + 7s);
  EXPECT_TRUE(last_.quit);
}

TEST_F(Keys, ACameraCommandDuringAMoveStopsTheMoveFirst) {
  EXPECT_EQ(press(keyAction('l'), kStart), (Texts{"right"}));
  EXPECT_EQ(press(keyAction('5'), kStart + 100ms), (Texts{"stop", "goto 5"}));
  EXPECT_FALSE(controller_.deadline().has_value());

  EXPECT_EQ(press(keyAction('l'), kStart + 1s), (Texts{"right"}));
  press(keyAction('p'), kStart + 1100ms);
  EXPECT_EQ(press(keyAction('2'), kStart + 1200ms), (Texts{"stop", "set-preset 2"}));

  EXPECT_EQ(press(keyAction('l'), kStart + 2s), (Texts{"right"}));
  EXPECT_EQ(press(keyAction('T'), kStart + 2100ms), (Texts{"stop", "tour-stop"}));
}

TEST_F(Keys, SpeedKeysStepBothAxesAndKeepTheMoveGoing) {
  EXPECT_EQ(press(keyAction('>'), kStart, {78, 78}), (Texts{"speed 80 80"}));
  EXPECT_EQ(press(keyAction('S'), kStart, {80, 80}), (Texts{"speed 90 90"}));
  EXPECT_EQ(press(keyAction('<'), kStart, {90, 90}), (Texts{"speed 80 80"}));
  EXPECT_EQ(press(keyAction('s'), kStart, {80, 80}), (Texts{"speed 70 70"}));
  EXPECT_EQ(press(keyAction('>'), kStart, {100, 100}), Texts{});
  EXPECT_FALSE(last_.notice.empty());

  // A plain move is repeated at the new speed by the module itself; a diagonal is sent again.
  press(keyAction(KeyCode::Left), kStart + 1s);
  EXPECT_EQ(press(keyAction('>'), kStart + 1100ms, {78, 78}), (Texts{"speed 80 80"}));
  EXPECT_EQ(controller_.motion(), PTZ_LEFT);
  press(keyAction('o'), kStart + 2s);
  EXPECT_EQ(press(keyAction('>'), kStart + 2100ms, {80, 80}), (Texts{"speed 90 90", "up-right"}));
  EXPECT_EQ(tick(kStart + 2700ms), (Texts{"stop"})) << "the hold still ends";
}

TEST_F(Keys, TheTourKeyNeedsATour) {
  EXPECT_EQ(press(keyAction('t'), kStart), Texts{});
  EXPECT_NE(last_.notice.find("--tour"), std::string::npos) << last_.notice;
}

TEST_F(Keys, HelpAndQuit) {
  press(keyAction('?'), kStart);
  EXPECT_TRUE(last_.help);
  EXPECT_FALSE(last_.quit);
  for (const KeyAction& a :
       {keyAction('q'), keyAction(KeyCode::EndOfInput), keyAction(KeyCode::Interrupt)}) {
    press(a, kStart);
    EXPECT_TRUE(last_.quit);
  }
}

class TourKeys : public Keys {
 protected:
  TourKeys()
      : Keys(KeyController::Mode::Hold,
             ptztools::parseCommands({"tour", "1:20:20:2", "2:40:40:2"}).value[0]) {}
};

TEST_F(TourKeys, TStartsTheGivenTour) {
  EXPECT_EQ(press(keyAction('j'), kStart), (Texts{"left"}));
  EXPECT_EQ(press(keyAction('t'), kStart + 100ms), (Texts{"stop", "tour 1:20:20:2 2:40:40:2"}));
  ASSERT_EQ(last_.commands.size(), 2u);
  EXPECT_EQ(last_.commands[1].code, PTZ_START_TOUR);
  EXPECT_EQ(last_.commands[1].bytes, (std::vector<uint8_t>{2, 1, 20, 20, 2, 2, 40, 40, 2}));
  EXPECT_EQ(press(keyAction('T'), kStart + 1s), (Texts{"tour-stop"}));
}

class LatchedKeys : public Keys {
 protected:
  LatchedKeys() : Keys(KeyController::Mode::Latch) {}
};

TEST_F(LatchedKeys, AMoveGoesOnUntilSpaceOrAnotherKey) {
  EXPECT_EQ(press(keyAction(KeyCode::Left), kStart), (Texts{"left"}));
  EXPECT_FALSE(controller_.deadline().has_value());
  EXPECT_EQ(tick(kStart + 1h), Texts{});
  EXPECT_EQ(press(keyAction(KeyCode::Left), kStart + 1h), Texts{}) << "a repeat changes nothing";
  EXPECT_EQ(press(keyAction(KeyCode::Right), kStart + 1h + 1s), (Texts{"right"}));
  EXPECT_EQ(press(keyAction(' '), kStart + 1h + 2s), (Texts{"stop"}));

  EXPECT_EQ(texts(controller_.release(keyAction(KeyCode::Right))), Texts{})
      << "a latched move outlasts its key";

  EXPECT_EQ(press(keyAction('-'), kStart + 2h), (Texts{"zoom-wide"}));
  EXPECT_EQ(press(keyAction('4'), kStart + 2h + 1s), (Texts{"stop", "goto 4"}));
}

}  // namespace
}  // namespace ptzhost
