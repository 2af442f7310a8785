// The screen as the terminal gets it: the status line redrawn in place and cut to the width,
// problems above it, nothing after the end.
#include "ptzhost/keyboard_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>

namespace ptzhost {
namespace {

using ptztools::Command;

// A stdio stream whose text the test reads back.
class Capture {
 public:
  // A temporary file open for both writing and reading, which the system removes when it is
  // closed.
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  // Returns everything written so far and can be called again: reading to the end leaves the
  // position there, so later output is appended. The position is shared with the writer, so
  // nothing may write to the stream during the call.
  std::string text() {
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

// A frame as the transport reports it; an empty error means it was written. std::copy does not
// check for room, so pass no more bytes than the frame holds.
ptztools::Written frame(std::vector<uint8_t> bytes, std::string error = "") {
  ptztools::Written sent;
  std::copy(bytes.begin(), bytes.end(), sent.frame.bytes.begin());
  sent.error = std::move(error);
  return sent;
}

// The status lines drawn, in order: what follows each carriage return up to the erase.
std::vector<std::string> drawn(const std::string& out) {
  std::vector<std::string> lines;
  for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
    // For "\rabc\x1b[K" this keeps "abc". A carriage return with no erase behind it ends the
    // search.
    const std::size_t end = out.find("\x1b[K", at);
    if (end == std::string::npos) break;
    lines.push_back(out.substr(at + 1, end - at - 1));
  }
  return lines;
}

// Member order matters: the screen is declared last, so the streams, width and speed its callbacks
// read exist before it and are destroyed after it. It is ended in TearDown rather than left to the
// destructors, because put() is virtual and a derived fixture's members are gone by the time this
// class is destroyed.
class Screen : public ::testing::Test {
 protected:
  Screen()
      : screen_([this](bool error, const std::string& text) { return put(error, text); },
                [this] { return columns_.load(); }, 7, 1) {
    screen_.setSpeedSource([this] { return speed_.load(); });
  }
  // Everything is written once the screen has ended.
  void TearDown() override { screen_.end(); }

  virtual bool put(bool error, const std::string& text) {
    return std::fputs(text.c_str(), error ? err_.file() : out_.file()) >= 0;
  }

  Capture out_, err_;
  // Atomic because the screen draws on a thread other than its caller's, and the tests change
  // these values while it runs.
  std::atomic<std::size_t> columns_{200};
  // One speed in each byte: 0x4E is 78, which the status line shows as 78/78.
  std::atomic<uint16_t> speed_{0x4E4E};
  KeyboardScreen screen_;
};

// The last byte is the sum of the five after 0xFF: 01 + 00 + 04 + 31 + 31 is 67. 0x31 is the 49
// shown as the wire speed.
const std::vector<uint8_t> kLeft49 = {0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67};
const std::vector<uint8_t> kStopFrame = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};

TEST_F(Screen, RedrawsOneLineInPlaceAndEndsItWithOneNewline) {
  // Not drawn, but counted: with the stop sent below it makes the 2 frames of the last line. The
  // wire speed shown there also comes from this frame, as the stop carries none.
  screen_.frameSent(frame(kLeft49));
  EXPECT_EQ(out_.text(), "") << "nothing before begin";
  screen_.begin("move: arrows  stop: space");
  screen_.frameSent(frame(kStopFrame));
  screen_.end();
  // These three calls come after the end and must leave no trace; the second end() may not add
  // another newline.
  screen_.frameSent(frame(kLeft49));
  screen_.refresh();
  screen_.end();

  const std::string out = out_.text();
  const std::size_t summary = out.find("move: arrows  stop: space\n");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_LT(summary, out.find("camera 7")) << "the summary comes first";
  const std::size_t afterSummary = summary + std::string("move: arrows  stop: space\n").size();
  EXPECT_EQ(out.find('\n', afterSummary), out.size() - 1) << "one newline at the end, none between";
  const std::vector<std::string> lines = drawn(out);
  ASSERT_GE(lines.size(), 1u) << out;
  EXPECT_EQ(lines.back(),
            "camera 7 @1 | FF 01 00 00 00 00 01 stop | speed 78/78 (wire 49/49) | tour: none | "
            "2 frames | hold")
      << "nothing is drawn after the end";
  EXPECT_EQ(err_.text(), "");
}

TEST_F(Screen, CutsTheLineShortOfTheTerminalsWidthInCharacters) {
  columns_ = 40;
  screen_.begin("move: arrows");
  screen_.setMessage("set preset: press 0\u20139");
  columns_ = 25;  // the terminal was made narrower
  screen_.refresh();
  screen_.end();
  const std::vector<std::string> lines = drawn(out_.text());
  ASSERT_GE(lines.size(), 1u);
  for (const std::string& line : lines) {
    // At the wider setting of 40 columns a line may have 39 characters; the 2 added allow for the
    // dash's extra bytes.
    EXPECT_LE(line.size(), 39u + 2u) << line;  // the dash is 3 bytes and 1 character
  }
  // At 25 columns 24 characters fit: 21 of the message and the 3 of the separator, so the cut
  // falls right behind it.
  EXPECT_EQ(lines.back(), "set preset: press 0\u20139 | ");
}

TEST_F(Screen, TheWireSpeedIsShownWhileItBelongsToTheSpeedInForce) {
  EXPECT_NE(screen_.statusNow().find("speed 78/78 (wire at next move)"), std::string::npos);
  screen_.frameSent(frame(kLeft49));
  EXPECT_NE(screen_.statusNow().find("speed 78/78 (wire 49/49)"), std::string::npos);
  // The wire speed last seen belonged to 78, so it is no longer shown; the next move frame brings
  // 0x32, which is 50.
  speed_ = 0x5050;  // 80/80, and no move sent at it yet
  EXPECT_NE(screen_.statusNow().find("speed 80/80 (wire at next move)"), std::string::npos);
  screen_.frameSent(frame({0xFF, 0x01, 0x00, 0x04, 0x32, 0x32, 0x69}));
  EXPECT_NE(screen_.statusNow().find("speed 80/80 (wire 50/50)"), std::string::npos);
  screen_.setSpeedSource(nullptr);  // the driver is gone: the last speed stays
  // Shows that the old source is no longer asked: if it were, the line would now show 0/0.
  speed_ = 0;
  EXPECT_NE(screen_.statusNow().find("speed 80/80 (wire 50/50)"), std::string::npos);
}

TEST_F(Screen, ALineFailureIsReportedOnceAboveTheStatusLine) {
  screen_.begin("");
  // The same failure three times gives one message, while the status line goes on marking the last
  // frame as not written.
  for (int i = 0; i < 3; ++i) screen_.frameSent(frame(kLeft49, "write failed: EIO"));
  screen_.end();
  EXPECT_EQ(err_.text(), "ptzhost: write failed: EIO\n");
  const std::vector<std::string> lines = drawn(out_.text());
  ASSERT_GE(lines.size(), 1u);
  EXPECT_NE(lines.back().find("pan left 49 (not written) |"), std::string::npos) << lines.back();
}

TEST_F(Screen, TheModulesAnswersSetTheTourState) {
  screen_.setTourGiven(true);
  screen_.begin("");
  const Command tour = ptztools::parseCommandLine("tour 1:1:1:1").value[0];
  // An empty error means the command succeeded. Only then does the state change: the failed start
  // further down leaves the tour ready and puts its text on the error stream.
  screen_.commandDone(tour, "");
  EXPECT_NE(screen_.statusNow().find("tour: running"), std::string::npos);
  screen_.commandDone(ptztools::parseCommandLine("tour-stop").value[0], "");
  EXPECT_NE(screen_.statusNow().find("tour: ready"), std::string::npos);
  screen_.commandDone(tour, "tour 1:1:1:1: the module could not start the tour");
  EXPECT_NE(screen_.statusNow().find("tour: ready"), std::string::npos);
  screen_.end();
  EXPECT_EQ(err_.text(), "ptzhost: tour 1:1:1:1: the module could not start the tour\n");
}

// A terminal that takes no output until the test lets it.
class StuckScreen : public Screen {
 protected:
  // Marks that a write has begun, then blocks until release(). The wait gives up the mutex, so
  // release() and waitForWriting() can take it meanwhile. released_ is never set back, so later
  // writes pass straight through.
  bool put(bool error, const std::string& text) override {
    std::unique_lock<std::mutex> lock(mutex_);
    writing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return Screen::put(error, text);
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool waitForWriting() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return writing_; });
  }
  // Releases first, because ending the screen waits for its output to be written, and a test that
  // stopped early at a failed ASSERT would leave that output stuck.
  void TearDown() override {
    release();
    Screen::TearDown();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool writing_ = false;
  bool released_ = false;
};

TEST_F(StuckScreen, ATerminalThatTakesNoOutputHoldsUpNothingElse) {
  screen_.begin("move: arrows");
  // Goes on only once a write is known to be stuck; otherwise the calls below could finish before
  // the drawing had even begun, and the test would prove nothing.
  ASSERT_TRUE(waitForWriting());
  // The frames keep going out (the transport calls the screen for each) and the keys keep
  // being handled, while the drawing waits for the terminal.
  auto others = std::async(std::launch::async, [this] {
    for (int i = 0; i < 100; ++i) screen_.frameSent(frame(kLeft49));
    screen_.setMessage("set preset: press 0\u20139");
    return screen_.statusNow();
  });
  // The calls run on a thread of their own, so a caller held up by the terminal is noticed here as
  // a timeout.
  ASSERT_EQ(others.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the screen's callers waited for the terminal";
  EXPECT_NE(others.get().find("| 100 frames |"), std::string::npos);
  release();
  screen_.end();
  const std::vector<std::string> lines = drawn(out_.text());
  ASSERT_GE(lines.size(), 1u);
  // Once the terminal takes output again, the drawing catches up with the newest state, so the
  // last line has the full count.
  EXPECT_NE(lines.back().find("| 100 frames |"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace ptzhost
