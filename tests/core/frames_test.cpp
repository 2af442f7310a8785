/*
 * Decodes single Pelco-D frames and checks the three views of the result: the sentence for people,
 * the short action name and the JSON fields. Frames are written as hex text and turned into bytes
 * by a helper, then passed through the decoder. A table covers the wording frame by frame, while
 * separate tests look at the decoded numbers, the exact JSON and string escaping.
 */
#include "core/frames.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/frames.h"
#include "core/report.h"

namespace ptztools {
namespace {

// The text must hold a hex number for each byte of the frame, separated by spaces.
FrameBytes bytesOf(const std::string& hex) {
  FrameBytes f{};
  std::istringstream in(hex);
  for (uint8_t& b : f) {
    // Read as a number first; extracting straight into a uint8_t would take a single character.
    unsigned value;
    in >> std::hex >> value;
    b = static_cast<uint8_t>(value);
  }
  return f;
}

struct DecodeCase {
  const char* hex;
  const char* text;    // describeFrame
  const char* action;  // actionName
};

// Every kind of frame the module sends, and the standard's others that a camera meets.
TEST(FrameDecoder, DescribesEachFrame) {
  // Speeds are shown as sent, so 9F reads 159, but a pan speed of FF reads "turbo". A frame that
  // mixes pan with zoom has no single direction to name, so its action is plain "motion".
  const DecodeCase cases[] = {
      {"FF 01 00 04 31 31 67", "address 1: pan left 49", "left"},
      {"FF 01 00 02 3F 3F 81", "address 1: pan right 63", "right"},
      {"FF 01 00 08 31 31 6B", "address 1: tilt up 49", "up"},
      {"FF 01 00 10 31 31 73", "address 1: tilt down 49", "down"},
      {"FF 03 00 0C 07 3F 55", "address 3: pan left 7, tilt up 63", "up-left"},
      {"FF 01 00 0A 31 31 6D", "address 1: pan right 49, tilt up 49", "up-right"},
      {"FF 01 00 14 31 31 77", "address 1: pan left 49, tilt down 49", "down-left"},
      {"FF FF 00 12 9F 9F 4F", "address 255: pan right 159, tilt down 159", "down-right"},
      {"FF 01 00 04 FF 00 04", "address 1: pan left turbo", "left"},
      {"FF 01 00 00 00 00 01", "address 1: stop", "stop"},
      {"FF 01 02 00 00 00 03", "address 1: iris open", "iris-open"},
      {"FF 01 04 00 00 00 05", "address 1: iris close", "iris-close"},
      {"FF 01 01 00 00 00 02", "address 1: focus near", "focus-near"},
      {"FF 01 00 80 00 00 81", "address 1: focus far", "focus-far"},
      {"FF 01 00 40 00 00 41", "address 1: zoom wide", "zoom-wide"},
      {"FF 01 00 20 00 00 21", "address 1: zoom tele", "zoom-tele"},
      {"FF 01 00 03 00 05 09", "address 1: set preset 5", "set-preset"},
      {"FF 01 00 03 00 00 04", "address 1: set preset 0", "set-preset"},
      {"FF 02 00 07 00 05 0E", "address 2: go to preset 5", "goto"},
      {"FF 01 00 05 00 03 09", "address 1: clear preset 3", "clear-preset"},
      {"FF 01 00 0B 00 01 0D", "address 1: clear auxiliary 1", "clear-aux"},
      {"FF 01 00 09 00 02 0C", "address 1: set auxiliary 2", "set-aux"},
      {"FF 01 00 2B 00 01 2D", "address 1: extended command 0x2B, data 0 1", "extended"},
      {"FF 01 00 24 31 00 56", "address 1: pan left 49, zoom tele", "motion"},
      {"FF 01 88 00 00 00 89", "address 1: camera on", "camera-on"},
      {"FF 01 10 00 00 00 11", "address 1: manual scan", "manual-scan"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.hex);
    const FrameBytes bytes = bytesOf(c.hex);
    // Checks the row before the decoder: for FF 03 00 0C 07 3F 55 the sum is 03 + 0C + 07 + 3F =
    // 55. A mistyped row ends the test here instead of looking like a decoder error.
    ASSERT_EQ(pelcod_checksum(bytes.data()), bytes[6]) << "bad case";
    const DecodedFrame frame = decodeFrame(bytes);
    EXPECT_EQ(describeFrame(frame), c.text);
    EXPECT_EQ(actionName(frame), c.action);
    // Formatting must restore the row's own text, upper case and separated by single spaces, with
    // no space at the end.
    EXPECT_EQ(hexBytes(bytes.data(), bytes.size()), c.hex);
  }
}

// Command byte 0C is 04 (left) plus 08 (up), which decode to the signs pan -1 and tilt +1. Speeds
// stay positive and separate from the direction.
TEST(FrameDecoder, MotionFieldsFollowTheBits) {
  const DecodedFrame f = decodeFrame(bytesOf("FF 03 00 0C 07 3F 55"));
  EXPECT_EQ(f.kind, FrameKind::Motion);
  EXPECT_EQ(f.address, 3);
  EXPECT_EQ(f.pan, -1);
  EXPECT_EQ(f.tilt, 1);
  EXPECT_EQ(f.panSpeed, 7);
  EXPECT_EQ(f.tiltSpeed, 63);
  EXPECT_EQ(f.zoom, 0);
  // The fields come without enclosing braces, so the caller adds them. The address has its own
  // field and is left out of "text".
  EXPECT_EQ(jsonFields(f),
            "\"address\":3,\"hex\":\"FF 03 00 0C 07 3F 55\",\"action\":\"up-left\","
            "\"text\":\"pan left 7, tilt up 63\",\"pan_dir\":-1,\"tilt_dir\":1,\"pan_speed\":7,"
            "\"tilt_speed\":63,\"zoom_dir\":0,\"focus_dir\":0,\"iris_dir\":0");
  // A preset frame carries "preset" in place of the direction and speed fields.
  EXPECT_EQ(jsonFields(decodeFrame(bytesOf("FF 02 00 07 00 05 0E"))),
            "\"address\":2,\"hex\":\"FF 02 00 07 00 05 0E\",\"action\":\"goto\","
            "\"text\":\"go to preset 5\",\"preset\":5");
}

TEST(FrameDecoder, JsonStringsEscapeQuotesAndControls) {
  EXPECT_EQ(jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
}  // namespace ptztools
