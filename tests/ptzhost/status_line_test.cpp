/*
 * Pins the exact text statusText builds from a StatusInfo, which fields give way when a column
 * limit is passed, and the two helpers that cut a line and wrap the key summary. The tests start
 * from moving(), a snapshot of a camera panning left, or from a default StatusInfo, and change the
 * members they are about. Most checks compare whole strings, so separators and field order count
 * too.
 */
#include "ptzhost/status_line.h"

#include <gtest/gtest.h>

namespace ptzhost {
namespace {

// The members agree with each other: 0x31 in the frame is the 49 of wireSpeed, and 0x67 is the sum
// of the five bytes after 0xFF.
StatusInfo moving() {
  StatusInfo s;
  s.camera = 7;
  s.address = 1;
  s.lastFrame = ptztools::FrameBytes{0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67};
  s.speed = {78, 78};
  s.wireSpeed = PanTilt{49, 49};
  s.frames = 12;
  return s;
}

TEST(StatusLine, ShowsTheCameraTheLastFrameTheSpeedTheTourAndTheCount) {
  EXPECT_EQ(statusText(moving()),
            "camera 7 @1 | FF 01 00 04 31 31 67 pan left 49 | speed 78/78 (wire 49/49) | "
            "tour: none | 12 frames | hold");

  // lastFrame and wireSpeed stay unset here, which gives "no frame yet" and "wire at next move".
  StatusInfo s;
  s.camera = 1;
  s.address = 3;
  s.speed = {80, 80};
  s.tour = StatusInfo::Tour::Ready;
  s.latch = true;
  s.message = "set preset: press 0\u20139";
  EXPECT_EQ(statusText(s),
            "set preset: press 0\u20139 | camera 1 @3 | no frame yet | speed 80/80 (wire at next "
            "move) | tour: ready (t) | 0 frames | latch");

  s = moving();
  s.lastFrame = ptztools::FrameBytes{0xFF, 0x01, 0x00, 0x07, 0x00, 0x03, 0x0B};
  s.lastFrameFailed = true;
  s.tour = StatusInfo::Tour::Running;
  s.frames = 1;
  const std::string text = statusText(s);
  EXPECT_NE(text.find("FF 01 00 07 00 03 0B go to preset 3 (not written)"), std::string::npos)
      << text;
  // The bar after the word pins the singular: "1 frames |" would not match.
  EXPECT_NE(text.find("tour: running (T stops) | 1 frame |"), std::string::npos) << text;
}

struct FitCase {
  const char* name;
  StatusInfo status;
  std::size_t columns;
  const char* text;
};

TEST(StatusLine, FitsItsWidthByLeavingOutTheLeastUsefulFieldsFirst) {
  StatusInfo busy = moving();
  busy.message = "set preset: press 0\u20139";
  busy.lastFrame = ptztools::FrameBytes{0xFF, 0x01, 0x00, 0x12, 0x3F, 0x3F, 0x91};
  busy.speed = {100, 100};
  busy.wireSpeed = PanTilt{63, 63};
  busy.tour = StatusInfo::Tour::Running;
  busy.frames = 12345;
  busy.latch = true;
  StatusInfo unknownWire = moving();
  unknownWire.wireSpeed.reset();
  // The full text for moving() is 105 characters, so 104 drops just the mode. At 49, leaving out
  // the camera or the speed alone would still give 50, so both go. The busy text is still 91
  // characters at 79 columns, because what remains is kept regardless.
  const FitCase cases[] = {
      // 80 columns draw 79: the mode and the wire speeds go, then the bytes.
      {"a move", moving(), 79, "camera 7 @1 | pan left 49 | speed 78/78 | tour: none | 12 frames"},
      {"wide enough for all", moving(), 200,
       "camera 7 @1 | FF 01 00 04 31 31 67 pan left 49 | speed 78/78 (wire 49/49) | tour: none | "
       "12 frames | hold"},
      {"the mode alone goes", moving(), 104,
       "camera 7 @1 | FF 01 00 04 31 31 67 pan left 49 | speed 78/78 (wire 49/49) | tour: none | "
       "12 frames"},
      {"the wire speeds not yet known", unknownWire, 79,
       "camera 7 @1 | pan left 49 | speed 78/78 | tour: none | 12 frames"},
      {"narrow", moving(), 49, "pan left 49 | tour: none | 12 frames"},
      {"a prompt during a diagonal and a tour", busy, 79,
       "set preset: press 0\u20139 | pan right 63, tilt down 63 | tour: running (T stops) | "
       "12345 frames"},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusText(c.status, c.columns), c.text);
  }
  // The tour and the count stay even where they do not fit; drawing cuts what is left.
  EXPECT_EQ(statusText(busy, 20),
            "set preset: press 0\u20139 | pan right 63, tilt down 63 | "
            "tour: running (T stops) | 12345 frames");
}

TEST(StatusLine, IsCutToTheWidthInCharactersNotBytes) {
  const std::string text = "set preset: press 0\u20139 | camera";
  EXPECT_EQ(cutToWidth(text, 200), text);
  // The dash is the 20th character but takes three bytes in UTF-8, so a cut at 20 bytes would
  // split it.
  EXPECT_EQ(cutToWidth(text, 20), "set preset: press 0\u2013");
  EXPECT_EQ(cutToWidth(text, 19), "set preset: press 0");
  EXPECT_EQ(cutToWidth(text, 0), "");
}

TEST(StatusLine, TheKeySummaryWrapsBetweenGroups) {
  EXPECT_EQ(wrapAtGroups("move: a b  stop: c  zoom: d e", 100), "move: a b  stop: c  zoom: d e");
  // Two spaces part the groups. The first two take 9 + 2 + 7 = 18 columns, an exact fit, and the
  // newline replaces the spaces before the third.
  EXPECT_EQ(wrapAtGroups("move: a b  stop: c  zoom: d e", 18), "move: a b  stop: c\nzoom: d e");
  EXPECT_EQ(wrapAtGroups("move: a b  stop: c", 5), "move: a b\nstop: c");  // too wide: whole
}

}  // namespace
}  // namespace ptzhost
