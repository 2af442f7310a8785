/*
 * Checks the frame decoder in two stages: single seven-byte frames against their text, action and
 * JSON forms, then byte streams against the events the stream parser reports. Hex strings are the
 * common currency: bytesOf turns one into a frame, streamOf into a stream of whatever length, and
 * parse turns the parser's events back into tagged hex that can be compared as plain strings. The
 * frames the module is expected to send come from a data file, so that test follows the file's
 * contents. Parsers are created per stream, because a parser carries unfinished bytes from one
 * feed to the next.
 */
#include "common/frame_decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ptztools {
namespace {

// The string has to hold at least seven hex bytes. Reading stops after the seventh, so trailing
// spaces do no harm.
FrameBytes bytesOf(const std::string& hex) {
  FrameBytes f{};
  std::istringstream in(hex);
  for (uint8_t& b : f) {
    // Extraction into a uint8_t would read one character, not a number, so each byte goes through
    // an unsigned first.
    unsigned value;
    in >> std::hex >> value;
    b = static_cast<uint8_t>(value);
  }
  return f;
}

// The hex is both the input and the expected output of hexBytes, so rows need upper-case digits
// and single spaces.
struct DecodeCase {
  const char* hex;
  const char* text;    // describeFrame
  const char* action;  // actionName
};

// Every kind of frame the module sends, and the standard's others that a camera meets.
TEST(FrameDecoder, DescribesEachFrame) {
  // To work out a row, split the fourth byte into its bits: in FF 03 00 0C 07 3F 55, 0C is 08 (up)
  // plus 04 (left), the speeds are 07 = 7 and 3F = 63, and the checksum is 03 + 00 + 0C + 07 + 3F
  // = 55. The sum leaves out the leading FF and wraps at 256: the turbo row adds up to 104 hex and
  // ends in 04. Pan together with zoom (24 = 20 + 04) has no action name of its own and comes out
  // as "motion".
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
    // Tests the row, not the decoder: a mistyped frame stops the test here instead of looking like
    // a decoding fault.
    ASSERT_EQ(pelcod_checksum(bytes.data()), bytes[6]) << "bad case";
    const DecodedFrame frame = decodeFrame(bytes);
    EXPECT_EQ(describeFrame(frame), c.text);
    EXPECT_EQ(actionName(frame), c.action);
    EXPECT_EQ(hexBytes(bytes.data(), bytes.size()), c.hex);
  }
}

TEST(FrameDecoder, MotionFieldsFollowTheBits) {
  // Directions are signed: left is -1 and up is 1, while an axis the frame does not move, such as
  // zoom here, stays 0.
  const DecodedFrame f = decodeFrame(bytesOf("FF 03 00 0C 07 3F 55"));
  EXPECT_EQ(f.kind, FrameKind::Motion);
  EXPECT_EQ(f.address, 3);
  EXPECT_EQ(f.pan, -1);
  EXPECT_EQ(f.tilt, 1);
  EXPECT_EQ(f.panSpeed, 7);
  EXPECT_EQ(f.tiltSpeed, 63);
  EXPECT_EQ(f.zoom, 0);
  // The whole string is compared, so the order of the fields is pinned too. The result has no
  // enclosing braces; whoever prints an object adds them.
  EXPECT_EQ(jsonFields(f),
            "\"address\":3,\"hex\":\"FF 03 00 0C 07 3F 55\",\"action\":\"up-left\","
            "\"text\":\"pan left 7, tilt up 63\",\"pan_dir\":-1,\"tilt_dir\":1,\"pan_speed\":7,"
            "\"tilt_speed\":63,\"zoom_dir\":0,\"focus_dir\":0,\"iris_dir\":0");
  EXPECT_EQ(jsonFields(decodeFrame(bytesOf("FF 02 00 07 00 05 0E"))),
            "\"address\":2,\"hex\":\"FF 02 00 07 00 05 0E\",\"action\":\"goto\","
            "\"text\":\"go to preset 5\",\"preset\":5");
}

TEST(FrameDecoder, JsonStringsEscapeQuotesAndControls) {
  EXPECT_EQ(jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

// The frames the module's own tests expect it to send: each one must come out of the stream
// parser as a good frame with a meaning, never as an unknown extended command.
TEST(FrameDecoder, DecodesEveryFrameTheModuleSends) {
  std::ifstream in(PELCOD_TEST_DATA_DIR "/frames.txt");
  ASSERT_TRUE(in) << "frames.txt missing";
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> tokens;
    for (std::string t; fields >> t;) tokens.push_back(t);
    ASSERT_GE(tokens.size(), 7u) << line;
    std::string hex;
    // The frame is the last seven fields of a line, so whatever precedes it may have any number of
    // words.
    for (std::size_t i = tokens.size() - 7; i < tokens.size(); ++i) hex += tokens[i] + " ";
    const FrameBytes bytes = bytesOf(hex);

    std::vector<StreamEvent> events;
    FrameStreamParser parser;
    // A new parser for each line keeps bytes left over from one frame out of the next. There is no
    // flush, so the single event must come from the seven bytes alone.
    parser.feed(bytes.data(), bytes.size(), [&](const StreamEvent& e) { events.push_back(e); });
    ASSERT_EQ(events.size(), 1u) << line;
    EXPECT_EQ(events[0].type, StreamEvent::Type::Frame) << line;
    EXPECT_NE(events[0].frame.kind, FrameKind::Extended) << line;
    EXPECT_FALSE(describeAction(events[0].frame).empty()) << line;
    ++count;
  }
  // Without this, a file holding nothing but comments would pass, since the loop would check no
  // frame.
  EXPECT_GT(count, 20);
}

// What the parser reports for a stream, in a compact form: "F:<hex>", "B:<hex>", "S:<hex>".
std::vector<std::string> parse(const std::vector<uint8_t>& stream, std::size_t chunk) {
  std::vector<std::string> out;
  FrameStreamParser parser;
  auto sink = [&](const StreamEvent& e) {
    const char* tag = e.type == StreamEvent::Type::Frame         ? "F:"
                      : e.type == StreamEvent::Type::BadChecksum ? "B:"
                                                                 : "S:";
    out.push_back(tag + hexBytes(e.bytes.data(), e.bytes.size()));
  };
  // The chunk size must not be zero, or the loop would never advance. The last piece is trimmed to
  // what is left: 14 bytes in chunks of 5 are fed as 5, 5 and 4.
  for (std::size_t i = 0; i < stream.size(); i += chunk) {
    parser.feed(stream.data() + i, std::min(chunk, stream.size() - i), sink);
  }
  // A frame cut off at the end, such as FF 01 00, stays pending inside the parser; flushing is
  // what gets it reported as skipped bytes.
  parser.flush(sink);
  return out;
}

// Unlike bytesOf, takes any number of bytes and ends at the first token that is not hex.
std::vector<uint8_t> streamOf(const std::string& hex) {
  std::vector<uint8_t> out;
  std::istringstream in(hex);
  unsigned value;
  while (in >> std::hex >> value) out.push_back(static_cast<uint8_t>(value));
  return out;
}

struct StreamCase {
  const char* name;
  const char* stream;
  std::vector<std::string> expected;
};

TEST(FrameStreamParser, ResynchronisesWithoutLosingGoodFrames) {
  const std::string left = "FF 01 00 04 31 31 67";
  const std::string stop = "FF 01 00 00 00 00 01";
  const std::string go5 = "FF 02 00 07 00 05 0E";
  const std::string far = "FF FF 00 12 9F 9F 4F";  // address and checksum bytes that look like sync
  // A full-length frame with a wrong sum is reported whole as B: 01 + 08 gives 09, not the 01 that
  // the corrupted middle frame carries. Bytes that cannot be lined up come out as one S run. An FF
  // alone does not prove a frame start: in FF FF 01 00 04 31 31 the sum from the second byte is
  // 35, not 31, so the first FF is dropped and the frame begins one byte later. In the address 255
  // frames the second FF is the address and the sum 4F fits, so nothing is skipped.
  const StreamCase cases[] = {
      {"clean", "FF 01 00 04 31 31 67 FF 01 00 00 00 00 01", {"F:" + left, "F:" + stop}},
      {"corrupted byte in the middle frame",
       "FF 01 00 04 31 31 67 FF 01 00 00 08 00 01 FF 02 00 07 00 05 0E",
       {"F:" + left, "B:FF 01 00 00 08 00 01", "F:" + go5}},
      {"corrupted checksum",
       "FF 01 00 04 31 31 68 FF 01 00 00 00 00 01",
       {"B:FF 01 00 04 31 31 68", "F:" + stop}},
      {"byte corrupted into a sync",
       "FF 01 00 FF 31 31 67 FF 01 00 00 00 00 01",
       {"S:FF 01 00 FF 31 31 67", "F:" + stop}},
      {"dropped byte",
       "FF 01 00 04 31 67 FF 01 00 00 00 00 01",
       {"S:FF 01 00 04 31 67", "F:" + stop}},
      {"noise between frames",
       "FF 01 00 04 31 31 67 00 13 7E FF 01 00 00 00 00 01",
       {"F:" + left, "S:00 13 7E", "F:" + stop}},
      {"noise before the first frame",
       "31 31 67 FF 01 00 00 00 00 01",
       {"S:31 31 67", "F:" + stop}},
      {"noise at the end", "FF 01 00 00 00 00 01 12 34", {"F:" + stop, "S:12 34"}},
      {"extra sync before a frame", "FF FF 01 00 04 31 31 67", {"S:FF", "F:" + left}},
      {"address 255 frames", "FF FF 00 12 9F 9F 4F FF FF 00 12 9F 9F 4F", {"F:" + far, "F:" + far}},
      {"cut frame at the end", "FF 01 00 00 00 00 01 FF 01 00", {"F:" + stop, "S:FF 01 00"}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = streamOf(c.stream);
    // Whole, byte by byte and in odd pieces: a frame split across reads is the same frame.
    for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      // The events must match exactly for each chunk size, so a run of noise has to stay one S
      // entry even when it arrives a byte at a time.
      EXPECT_EQ(parse(stream, chunk), c.expected);
    }
  }
}

TEST(FrameStreamParser, KeepsACutFrameUntilTheRestArrives) {
  FrameStreamParser parser;
  std::vector<StreamEvent> events;
  auto sink = [&](const StreamEvent& e) { events.push_back(e); };
  const std::vector<uint8_t> stop = streamOf("FF 01 00 00 00 00 01");
  // Cuts the stop after its fourth byte; the remaining three complete the seven and must yield one
  // event, with nothing left pending.
  parser.feed(stop.data(), 4, sink);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(parser.pending(), 4u);
  parser.feed(stop.data() + 4, 3, sink);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, StreamEvent::Type::Frame);
  EXPECT_EQ(events[0].frame.kind, FrameKind::Stop);
  EXPECT_EQ(parser.pending(), 0u);
}

}  // namespace
}  // namespace ptztools
