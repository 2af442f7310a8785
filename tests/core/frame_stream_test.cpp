/*
 * Feeds Pelco-D byte streams to a parser and checks which events come back: good frames,
 * seven-byte groups with a wrong checksum, and skipped bytes. Streams are written as hex text,
 * turned into bytes, fed whole or in pieces and flushed at the end, and the events are compared as
 * tagged hex strings. One test takes its frames from the shared frame table instead, and another
 * looks at the bytes held between two feeds.
 */
#include "core/frame_stream.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/frames.h"
#include "frame_table.h"

namespace ptztools {
namespace {

// The frames the module's own tests expect it to send: each one must come out of the stream
// parser as a good frame with a meaning, never as an unknown extended command.
TEST(FrameStreamParser, FindsEveryFrameTheModuleSends) {
  // Each row may carry a load error, which the loop asserts on before it uses the row's bytes.
  const auto cases = testing_support::loadFrameCases();
  for (const testing_support::FrameCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "frames.txt line " << c.line);
    ASSERT_TRUE(c.error.empty()) << c.error;
    std::vector<StreamEvent> events;
    FrameStreamParser parser;
    parser.feed(c.expected.data(), c.expected.size(),
                [&](const StreamEvent& e) { events.push_back(e); });
    // One event without a flush: a complete frame is reported as soon as its last byte is fed.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, StreamEvent::Type::Frame);
    EXPECT_NE(events[0].frame.kind, FrameKind::Extended);
    EXPECT_FALSE(describeAction(events[0].frame).empty());
  }
  // Keeps the test from passing on an empty or truncated table, when the loop above would check
  // little or nothing.
  EXPECT_GT(cases.size(), 20u);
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
  // The last piece may be shorter: 14 bytes in chunks of 5 are fed as 5, 5 and 4. A chunk of 0
  // would never advance, so callers pass at least 1.
  for (std::size_t i = 0; i < stream.size(); i += chunk) {
    parser.feed(stream.data() + i, std::min(chunk, stream.size() - i), sink);
  }
  // Bytes of an unfinished frame are reported only now; the "cut frame at the end" row gets its
  // "S:FF 01 00" from this call.
  parser.flush(sink);
  return out;
}

std::vector<uint8_t> streamOf(const std::string& hex) {
  std::vector<uint8_t> out;
  std::istringstream in(hex);
  // An unsigned, not a uint8_t, because the stream would read a uint8_t as one character instead
  // of a hex number.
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
  // The checksum is the low byte of the sum after the sync: FF + 00 + 12 + 9F + 9F = 24F, so 4F.
  const std::string far = "FF FF 00 12 9F 9F 4F";  // address and checksum bytes that look like sync
  // In each row the expected events, joined in order, give back the whole stream, so no byte is
  // lost or reported twice. In the dropped-byte row the seventh byte is already the next frame's
  // sync; taking it as a checksum would cost the good stop frame behind it.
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
      EXPECT_EQ(parse(stream, chunk), c.expected);
    }
  }
}

TEST(FrameStreamParser, KeepsACutFrameUntilTheRestArrives) {
  FrameStreamParser parser;
  std::vector<StreamEvent> events;
  auto sink = [&](const StreamEvent& e) { events.push_back(e); };
  const std::vector<uint8_t> stop = streamOf("FF 01 00 00 00 00 01");
  parser.feed(stop.data(), 4, sink);
  EXPECT_TRUE(events.empty());
  // The four bytes fed so far stay inside the parser, and the next feed continues from them.
  EXPECT_EQ(parser.pending(), 4u);
  parser.feed(stop.data() + 4, 3, sink);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, StreamEvent::Type::Frame);
  EXPECT_EQ(events[0].frame.kind, FrameKind::Stop);
  EXPECT_EQ(parser.pending(), 0u);
}

}  // namespace
}  // namespace ptztools
