// What a message on a camera's command topic asks the gateway to do.
#include <gtest/gtest.h>

#include "ptzgate/mqtt/command_message.h"

namespace ptzgate {
namespace {

using Kind = MqttCommand::Kind;

// Runs tables of payloads through parseMqttCommand: accepted ones are judged by kind, code and
// argument bytes, refused ones by a part of the error text. Bare words and the JSON field
// "command" lead to the same Command result, while "hold" and "release" exist as JSON fields only.
// The last test covers shownPayload, which turns arbitrary payload bytes into printable text of
// bounded length.
TEST(MqttCommandMessage, TakesTheRestWordsAHoldAndARelease) {
  struct Case {
    const char* payload;
    Kind kind;
    int32_t code;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"left", Kind::Command, PTZ_LEFT, {}},
      {"stop", Kind::Command, PTZ_STOP, {}},
      {"goto 3", Kind::Command, PTZ_GOTO_PRESET, {3}},
      {"speed 40 40", Kind::Command, PTZ_SET_SPEED, {40, 40}},
      {R"({"command": "goto 3"})", Kind::Command, PTZ_GOTO_PRESET, {3}},
      {R"( {"command": "stop"} )", Kind::Command, PTZ_STOP, {}},
      {R"({"hold": "left"})", Kind::Hold, PTZ_LEFT, {}},
      {R"({"hold": "zoom-tele"})", Kind::Hold, PTZ_ZOOM_TELE, {}},
      {R"({"release": true})", Kind::Release, 0, {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parseMqttCommand(c.payload);
    ASSERT_TRUE(parsed.ok()) << c.payload << ": " << parsed.error;
    EXPECT_EQ(parsed.value.kind, c.kind) << c.payload;
    // A release carries no command, so the 0 and the empty bytes in its row are fillers and are
    // not compared.
    if (c.kind == Kind::Release) continue;
    EXPECT_EQ(parsed.value.command.code, c.code) << c.payload;
    EXPECT_EQ(parsed.value.command.bytes, c.bytes) << c.payload;
  }
  EXPECT_TRUE(parseMqttCommand("stop").value.isStop());
  EXPECT_FALSE(parseMqttCommand(R"({"hold": "left"})").value.isStop());
}

TEST(MqttCommandMessage, RefusesWhatIsNotOneCameraCommand) {
  struct Case {
    // A std::string, since the last case is built at run time: one byte more than
    // kLongestCommandMessage must already be refused.
    std::string payload;
    const char* error;  // part of the message
  } cases[] = {
      {"", "no command"},
      {"dance", "dance"},
      {"left right", "one command at a time"},
      {"quit", "is not a camera command"},
      {"wait 1", "is not a camera command"},
      {"goto 256", "256"},
      {"left\nright", "control character"},
      {R"({"hold": "goto 3"})", "hold takes a move or lens command"},
      {R"({"hold": "stop"})", "hold takes a move or lens command"},
      {R"({"release": false})", "release: true is the only value"},
      {R"({"command": 3})", "command: must be a string of command words"},
      {R"({"command": "left", "hold": "left"})", "only one"},
      {R"({})", "only one"},
      {R"({"move": "left"})", "unknown field \"move\""},
      {R"({"command": )", "not a JSON object"},
      {std::string(kLongestCommandMessage + 1, 'x'), "longer than"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseMqttCommand(c.payload);
    EXPECT_FALSE(parsed.ok()) << c.payload;
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.payload << ": " << parsed.error;
  }
}

TEST(MqttCommandMessage, QuotesAnyPayloadAsPlainText) {
  EXPECT_EQ(shownPayload("goto 3"), "goto 3");
  // The explicit length 5 keeps the NUL in the string; without it the text would end after "a".
  // Each unprintable byte comes out as \x and two upper-case hex digits.
  EXPECT_EQ(shownPayload(std::string("a\0b\n\xff", 5)), "a\\x00b\\x0A\\xFF");
  // 300 characters are cut to the first 200, and the three dots come on top, so 203 are shown.
  EXPECT_EQ(shownPayload(std::string(300, 'x')), std::string(200, 'x') + "...");
}

}  // namespace
}  // namespace ptzgate
