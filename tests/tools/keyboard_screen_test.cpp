// The screen as the terminal gets it: the status line redrawn in place and cut to the width,
// problems above it, nothing after the end.
#include "ptzhost/keyboard/keyboard_screen.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ptzhost {
namespace {

// A stdio stream whose text the test reads back.
class Capture {
 public:
  // The temporary file has no name to clean up: it goes away when the destructor closes it.
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  std::string text() {
    // Text still in the stdio buffer must reach the file before it is read from the start. Reading
    // on to the end leaves the position behind the last byte, so the screen can go on writing
    // after a test has looked, as the first test does.
    std::fflush(file_);
    std::string all;
    std::rewind(file_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, n);
    return all;
  }

 private:
  std::FILE* file_;
};

// An empty `error` stands for a frame that was written; any other text marks a failed write.
SentFrame frame(std::vector<uint8_t> bytes, std::string error = "") {
  SentFrame sent;
  sent.bytes = std::move(bytes);
  sent.error = std::move(error);
  return sent;
}

// The status lines drawn, in order: what follows each carriage return up to the erase.
std::vector<std::string> drawn(const std::string& out) {
  std::vector<std::string> lines;
  for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
    const std::size_t end = out.find("\x1b[K", at);
    // A carriage return with no erase sequence after it is not a complete status line, so the scan
    // stops there.
    if (end == std::string::npos) break;
    lines.push_back(out.substr(at + 1, end - at - 1));
  }
  return lines;
}

class Screen : public ::testing::Test {
 protected:
  // The width and the speed are handed over as callbacks that read the fixture's members, so a
  // test changes either one by assignment and the next redraw sees it.
  Screen()
      : screen_(
            out_.file(), err_.file(), [this] { return columns_; }, 7, 1) {
    screen_.setSpeedSource([this] { return speed_; });
  }

  // The streams and the values are declared before `screen_` because members are built in this
  // order and destroyed in reverse: the files are open for as long as the screen exists.
  Capture out_, err_;
  std::size_t columns_ = 200;
  // One byte for each axis: 0x4E is 78, shown as 78/78.
  uint16_t speed_ = 0x4E4E;
  KeyboardScreen screen_;
};

TEST_F(Screen, RedrawsOneLineInPlaceForEachFrame) {
  // This frame draws nothing yet but is remembered: the first line after `begin` shows it and
  // counts it as 1 frame.
  screen_.frameSent(frame({0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67}));
  EXPECT_EQ(out_.text(), "") << "nothing before begin";
  screen_.begin("move: arrows  stop: space");
  screen_.frameSent(frame({0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}));
  screen_.end();
  // After `end` neither a frame nor a refresh may draw. The last line checked below therefore
  // still shows the stop and 2 frames, not this move and 3.
  screen_.frameSent(frame({0xFF, 0x01, 0x00, 0x08, 0x31, 0x31, 0x6B}));
  screen_.refresh();

  const std::string out = out_.text();
  EXPECT_EQ(out.rfind("move: arrows  stop: space\n", 0), 0u) << out;
  // The help text has 25 characters, so its newline is at index 25 and a search from 27 can only
  // meet the closing one.
  EXPECT_EQ(out.find('\n', 27), out.size() - 1) << "one newline at the end, none between";
  const std::vector<std::string> lines = drawn(out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "camera 7 @1 | FF 01 00 04 31 31 67 pan left 49 | speed 78/78 (wire 49/49) | tour: "
            "none | 1 frame | hold");
  EXPECT_EQ(lines.back(),
            "camera 7 @1 | FF 01 00 00 00 00 01 stop | speed 78/78 (wire 49/49) | tour: none | "
            "2 frames | hold");
  EXPECT_EQ(err_.text(), "");
}

TEST_F(Screen, CutsTheLineShortOfTheTerminalsWidth) {
  columns_ = 40;
  screen_.begin("move: arrows");
  screen_.setMessage("set preset: press 0\u20139");
  columns_ = 25;  // the terminal was made narrower
  screen_.refresh();
  const std::vector<std::string> lines = drawn(out_.text());
  ASSERT_EQ(lines.size(), 3u);
  // One column short of the width, counted in characters.
  EXPECT_EQ(lines[0], "camera 7 @1 | no frame yet | speed 78/7");
  // 21 characters of message, 3 of separator, 11 of camera, 3 of separator and one letter make 39,
  // one less than 40. The dash takes three bytes in UTF-8 but counts as one, so a cut by bytes
  // would come out shorter.
  EXPECT_EQ(lines[1], "set preset: press 0\u20139 | camera 7 @1 | n");
  EXPECT_EQ(lines[2], "set preset: press 0\u20139 | ");
}

TEST_F(Screen, TheWireSpeedIsShownWhileItBelongsToTheSpeedInForce) {
  screen_.begin("");
  speed_ = 0x5050;  // 80/80, and no move sent at it yet
  screen_.refresh();
  // The move carries 0x32, which is 50, for both axes, so the line can now give the wire speed
  // that goes with 80/80.
  screen_.frameSent(frame({0xFF, 0x01, 0x00, 0x04, 0x32, 0x32, 0x69}));
  const std::vector<std::string> lines = drawn(out_.text());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("speed 80/80 (wire at next move)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("speed 80/80 (wire 50/50)"), std::string::npos) << lines[2];
}

TEST_F(Screen, ALineFailureIsReportedOnceAboveTheStatusLine) {
  screen_.begin("");
  // The same error three times in a row must give a single line on the error stream, while the
  // status line keeps marking the frame as not written.
  for (int i = 0; i < 3; ++i) {
    screen_.frameSent(frame({0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67}, "write failed: EIO"));
  }
  EXPECT_EQ(err_.text(), "ptzhost: write failed: EIO\n");
  const std::vector<std::string> lines = drawn(out_.text());
  EXPECT_NE(lines.back().find("pan left 49 (not written)"), std::string::npos) << lines.back();
}

TEST_F(Screen, TheModulesAnswersSetTheTourState) {
  screen_.setTourGiven(true);
  screen_.begin("");
  const Command tour = parseCommands({"tour", "1:1:1:1"})[0];
  // An empty error text means the module accepted the command.
  screen_.commandDone(tour, "");
  EXPECT_NE(screen_.statusNow().find("tour: running"), std::string::npos);
  screen_.commandDone(parseCommands({"tour-stop"})[0], "");
  EXPECT_NE(screen_.statusNow().find("tour: ready"), std::string::npos);
  // A refused start leaves the state at ready, and its text goes to the error stream.
  screen_.commandDone(tour, "tour 1:1:1:1: the module could not start the tour");
  EXPECT_NE(screen_.statusNow().find("tour: ready"), std::string::npos);
  EXPECT_EQ(err_.text(), "ptzhost: tour 1:1:1:1: the module could not start the tour\n");
}

}  // namespace
}  // namespace ptzhost
