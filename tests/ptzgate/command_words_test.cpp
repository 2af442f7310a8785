// The gateway takes exactly ptzhost's command words, through ptzhost's own parser.
#include <gtest/gtest.h>

#include "core/commands.h"
#include "ptzgate/command_words.h"

namespace ptzgate {
namespace {

TEST(CommandWords, EveryHostCommandIsTheSameControlCall) {
  struct Case {
    const char* text;
    int32_t code;
    std::vector<uint8_t> param;
  } cases[] = {
      {"left", PTZ_LEFT, {}},
      {"up-right", PTZ_UP_RIGHT, {}},
      {"zoom-tele", PTZ_ZOOM_TELE, {}},
      {"iris-close", PTZ_IRIS_CLOSE, {}},
      {"stop", PTZ_STOP, {}},
      {"function-9", PTZ_CAMERA_FUNCTION_9, {}},
      {"goto 3", PTZ_GOTO_PRESET, {3}},
      {"set-preset 255", PTZ_SET_PRESET, {255}},
      {"speed 100 40", PTZ_SET_SPEED, {100, 40}},
      {"tour 1:50:50:2 2:60:70:0", PTZ_START_TOUR, {2, 1, 50, 50, 2, 2, 60, 70, 0}},
      {"tour-stop", PTZ_STOP_TOUR, {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parseCameraCommand(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.value.code, c.code) << c.text;
    EXPECT_EQ(parsed.value.bytes, c.param) << c.text;
    const auto host = ptztools::parseCommands(ptztools::splitLine(c.text));
    ASSERT_EQ(host.value.size(), 1u);
    EXPECT_EQ(host.value[0], parsed.value) << c.text;
  }
}

TEST(CommandWords, WhatIsNotOneCameraCommandIsRefused) {
  for (const char* text : {"", "wait 1", "help", "quit", "left stop", "goto 256", "goto", "speed 1",
                           "tour", "jump", "left\n", "goto 3\x1b[2J", "tour 1:50:50"}) {
    const auto parsed = parseCameraCommand(text);
    EXPECT_FALSE(parsed.ok()) << text;
    EXPECT_FALSE(parsed.error.empty()) << text;
    EXPECT_EQ(parsed.error.find('\x1b'), std::string::npos) << parsed.error;
  }
}

}  // namespace
}  // namespace ptzgate
