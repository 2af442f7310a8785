// ptzhost at a terminal: the test types keys into the host's pseudo-terminal, arrow keys as the
// escape sequences a terminal sends, and reads what the simulated camera on the line decoded.
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "simulated_camera.h"
#include "terminal_child.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::kStop;
using tools_testing::sameSettings;
using tools_testing::TerminalChild;
using namespace std::chrono_literals;

const std::string kUpArrow = "\x1b[A";
const std::string kLeftArrow = "\x1b[D";
const std::string kRightArrow = "\x1b[C";
const std::string kUp = "FF 01 00 08 31 31 6B";
const std::string kLeft = "FF 01 00 04 31 31 67";
const std::string kRight = "FF 01 00 02 31 31 65";
// A terminal's auto-repeat: about 30 key presses a second.
constexpr auto kRepeat = 33ms;

class KeyboardHost : public tools_testing::SimulatedCamera {
 protected:
  // The host at a terminal, with no commands: the keyboard mode is its own choice.
  std::unique_ptr<TerminalChild> startAtTerminal(const std::vector<std::string>& args = {},
                                                 unsigned short columns = 100) {
    std::vector<std::string> argv = {PTZHOST_PATH, "--module", PTZ_MODULE_PATH, "--device", pty_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto host = std::make_unique<TerminalChild>(argv, dir_.path(), columns);
    EXPECT_TRUE(host->waitForRawMode(10s)) << "the keyboard mode did not start:\n"
                                           << host->screen();
    // The status line's first drawing (the count stays at any width).
    EXPECT_TRUE(host->waitForScreen(" | 0 frames", 10s)) << host->screen();
    return host;
  }

  // Types `key` every kRepeat for `length`, as a held key repeats; returns when the last one
  // went.
  tools_testing::Clock::time_point holdKey(TerminalChild& host, const std::string& key,
                                           std::chrono::milliseconds length) {
    const auto start = tools_testing::Clock::now();
    auto at = start;
    for (; at <= start + length; at += kRepeat) {
      std::this_thread::sleep_until(at);
      host.type(key);
    }
    return at - kRepeat;
  }

  // Waits for the n-th frame; false when it did not come within the bound.
  bool frames(std::size_t n) {
    return receiveUntil([&] { return framesReceived() >= n; }, 10s);
  }

  // True when nothing more reaches the camera within `quiet`.
  bool nothingMoreWithin(std::chrono::seconds quiet) {
    const std::size_t now = framesReceived();
    return !receiveUntil([&] { return framesReceived() > now; }, quiet);
  }

  // Waits until a second passes without a frame; false when the frames do not end.
  bool settles() {
    for (int seconds = 0; seconds < 10; ++seconds) {
      if (nothingMoreWithin(1s)) return true;
    }
    return false;
  }

  // Ends the host with q and checks it gave the terminal back as it found it.
  void quit(TerminalChild& host) {
    host.type("q");
    EXPECT_EQ(host.wait(10s), 0) << host.screen();
    EXPECT_TRUE(sameSettings(host.settings(), host.settingsBefore()));
  }
};

TEST_F(KeyboardHost, AHeldArrowMovesOnceAndStopsSoonAfterItsRelease) {
  std::unique_ptr<TerminalChild> host = startAtTerminal();
  const auto first = tools_testing::Clock::now();
  const auto last = holdKey(*host, kUpArrow, 1000ms);
  ASSERT_TRUE(frames(2)) << host->screen();
  EXPECT_TRUE(nothingMoreWithin(1s));
  quit(*host);

  EXPECT_EQ(hexReceived(), (std::vector<std::string>{kUp, kStop}));
  ASSERT_EQ(received_.size(), 2u);
  // The camera's own clock: the stop comes the release time (300 ms) after the last repeat,
  // give or take the hand-over of key and frame through two pseudo-terminals.
  const double held = std::chrono::duration<double>(last - first).count();
  const double afterLast = received_[1].t - received_[0].t - held;
  EXPECT_GT(afterLast, 0.25) << "the move stopped while the key was still held";
  EXPECT_LT(afterLast, 0.60) << "the stop came late";

  // The status line shows the last frame.
  EXPECT_TRUE(host->waitForScreen("FF 01 00 00 00 00 01 stop | speed 78/78 (wire 49/49)", 1s))
      << host->screen();
}

TEST_F(KeyboardHost, AnotherArrowChangesTheDirectionWithoutAStop) {
  std::unique_ptr<TerminalChild> host = startAtTerminal();
  holdKey(*host, kLeftArrow, 500ms);
  holdKey(*host, kRightArrow, 500ms);
  ASSERT_TRUE(frames(3)) << host->screen();
  quit(*host);
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{kLeft, kRight, kStop}));
}

TEST_F(KeyboardHost, ALatchedMoveGoesOnUntilSpaceOrAnotherKey) {
  std::unique_ptr<TerminalChild> host = startAtTerminal({"--latch"});
  host->type("j");
  ASSERT_TRUE(frames(1));
  EXPECT_TRUE(nothingMoreWithin(1s)) << "a latched move stopped by itself";
  host->type("l");
  ASSERT_TRUE(frames(2));
  host->type(" ");
  ASSERT_TRUE(frames(3));
  quit(*host);
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{kLeft, kRight, kStop}));
}

TEST_F(KeyboardHost, KeysFasterThanTheLineQueueOneMoveAtMost) {
  // Sixty direction changes at once. The line takes one frame per 29 ms, and a move it has not
  // taken yet gives way to the newest: however many pieces the host reads the burst in, a frame
  // per piece or so reaches the camera, not one per key, and the last is the last key's.
  constexpr std::size_t kFewFrames = 15;  // a quarter of the keys, on the slowest machine
  std::unique_ptr<TerminalChild> host = startAtTerminal({"--latch"});
  std::string burst;
  for (int i = 0; i < 30; ++i) burst += "jl";
  host->type(burst);
  ASSERT_TRUE(frames(1)) << host->screen();
  ASSERT_TRUE(settles());
  EXPECT_LE(received_.size(), kFewFrames) << "moves piled up behind the line";
  EXPECT_EQ(received_.back().hex, kRight);

  // A stop after a burst is never dropped: it takes the waiting move's place.
  received_.clear();
  host->type(burst + " ");
  ASSERT_TRUE(frames(1)) << host->screen();
  ASSERT_TRUE(settles());
  EXPECT_LE(received_.size(), kFewFrames);
  EXPECT_EQ(received_.back().hex, kStop);
  quit(*host);
}

TEST_F(KeyboardHost, PresetKeysAndKeysWithoutAMeaning) {
  std::unique_ptr<TerminalChild> host = startAtTerminal({}, 60);
  host->type("3");
  ASSERT_TRUE(frames(1));
  host->type("p");
  EXPECT_TRUE(host->waitForScreen("set preset: press 0\u20139", 5s)) << host->screen();
  host->type("4");
  ASSERT_TRUE(frames(2));
  // A p taken back; a lone Esc; a function key, Alt-x, unbound letters, Enter: none of them
  // sends anything or ends the host.
  host->type("px");
  host->type("\x1b");
  std::this_thread::sleep_for(300ms);  // longer than an escape sequence may take
  host->type("\x1b[15~\x1bxQZ\r");
  EXPECT_TRUE(host->waitForScreen("Z: no action (? lists the keys)", 5s)) << host->screen();
  host->type("5");
  ASSERT_TRUE(frames(3));
  quit(*host);
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{"FF 01 00 07 00 03 0B",     // go to 3
                                                     "FF 01 00 03 00 04 08",     // set preset 4
                                                     "FF 01 00 07 00 05 0D"}));  // go to 5

  // The status line is redrawn in place and cut short of the terminal's 60 columns.
  const std::string screen = host->screen();
  std::size_t lines = 0;
  for (std::size_t at = screen.find('\r'); at != std::string::npos;
       at = screen.find('\r', at + 1)) {
    const std::size_t end = screen.find_first_of("\r\n\x1b", at + 1);
    if (end == std::string::npos || screen.compare(end, 3, "\x1b[K") != 0) continue;
    std::string line = screen.substr(at + 1, end - at - 1);
    std::size_t characters = 0;
    for (char c : line) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(characters, 59u) << line;
    ++lines;
  }
  EXPECT_GE(lines, 4u) << screen;
}

TEST_F(KeyboardHost, SpeedKeysStepAndTheModuleStoresTheSpeed) {
  std::unique_ptr<TerminalChild> host = startAtTerminal({"--camera", "7", "--latch"});
  host->type(">>");
  EXPECT_TRUE(host->waitForScreen("speed 90/90", 5s)) << host->screen();
  host->type("i");
  ASSERT_TRUE(frames(1));
  host->type("<");  // a plain move: the module sends a stop and the move again at 80
  ASSERT_TRUE(frames(3));
  host->type(" ");
  ASSERT_TRUE(frames(4));
  quit(*host);
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{"FF 01 00 08 38 38 79",  // up at 90: 0x38
                                                     kStop, "FF 01 00 08 32 32 6D",  // 80: 0x32
                                                     kStop}));
  std::ifstream file(dir_.path() + "/ini/PTZ.ini");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("7=20560"), std::string::npos) << "80/80 stored:\n" << text.str();
}

TEST_F(KeyboardHost, ASpeedThatCannotBeStoredIsSaidOnceAndFailsTheRun) {
  std::ofstream(dir_.path() + "/ini") << "not a directory\n";
  std::unique_ptr<TerminalChild> host = startAtTerminal();
  host->type(">");
  const std::string said =
      "ptzhost: the speed is not stored in ./ini/PTZ.ini: ini is not a directory";
  EXPECT_TRUE(host->waitForScreen(said + "\r\n", 5s)) << host->screen();
  host->type(">");
  EXPECT_TRUE(host->waitForScreen("speed 90/90", 5s)) << host->screen();
  host->type("q");
  EXPECT_EQ(host->wait(10s), 1) << host->screen();
  const std::string screen = host->screen();
  EXPECT_EQ(screen.find(said), screen.rfind(said)) << screen;
}

TEST_F(KeyboardHost, TheTourKeysStartAndStopTheGivenTour) {
  std::unique_ptr<TerminalChild> host = startAtTerminal({"--tour", "1:20:20:0", "2:40:40:1"});
  host->type("t");
  ASSERT_TRUE(frames(2)) << host->screen();
  EXPECT_TRUE(host->waitForScreen("tour: running", 5s)) << host->screen();
  host->type("T");
  EXPECT_TRUE(host->waitForScreen("tour: ready", 5s)) << host->screen();
  quit(*host);
  EXPECT_EQ(received_[0].hex, tools_testing::kGoto2);
  EXPECT_EQ(received_[1].hex, tools_testing::kGoto1);
}

struct WayOut {
  const char* name;
  std::string keys;  // typed, or
  int signal;        // sent
  int status;
};

TEST_F(KeyboardHost, EveryWayOutStopsTheCameraAndGivesTheTerminalBack) {
  const WayOut cases[] = {
      {"q", "q", 0, 0},
      {"Ctrl-D", "\x04", 0, 0},
      {"Ctrl-C", "\x03", 0, 128 + SIGINT},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", "", SIGHUP, 128 + SIGHUP},
  };
  for (const WayOut& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    std::unique_ptr<TerminalChild> host = startAtTerminal({"--latch"});
    host->type("j");
    ASSERT_TRUE(frames(1));
    if (c.signal != 0) {
      host->signal(c.signal);
    } else {
      host->type(c.keys);
    }
    EXPECT_EQ(host->wait(10s), c.status) << host->screen();
    ASSERT_TRUE(frames(2)) << "no stop";
    EXPECT_EQ(received_.back().hex, kStop) << "the camera was left moving";
    EXPECT_TRUE(sameSettings(host->settings(), host->settingsBefore()))
        << "the terminal was left changed";
  }
}

// Suspended (kill -TSTP; the key itself is off in raw mode): the camera stops and the terminal
// is the shell's again; after SIGCONT the keys drive the camera once more.
TEST_F(KeyboardHost, ASuspendStopsTheCameraAndLendsTheTerminalBackUntilContinued) {
  std::unique_ptr<TerminalChild> host = startAtTerminal({"--latch"});
  host->type("j");
  ASSERT_TRUE(frames(1));
  host->signal(SIGTSTP);
  ASSERT_TRUE(frames(2)) << "no stop";
  EXPECT_EQ(received_.back().hex, kStop);
  const auto deadline = tools_testing::Clock::now() + 5s;
  while (!sameSettings(host->settings(), host->settingsBefore()) &&
         tools_testing::Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sameSettings(host->settings(), host->settingsBefore())) << "still raw while stopped";
  host->signal(SIGCONT);
  ASSERT_TRUE(host->waitForRawMode(5s)) << "the keys were not taken up again";
  host->type("l");
  ASSERT_TRUE(frames(3));
  host->type("q");
  EXPECT_EQ(host->wait(10s), 0) << host->screen();
  ASSERT_TRUE(frames(4));
  EXPECT_EQ(received_.back().hex, kStop);
}

TEST_F(KeyboardHost, LinesAtATerminalStayTheLineMode) {
  std::vector<std::string> argv = {PTZHOST_PATH, "--module", PTZ_MODULE_PATH,
                                   "--device",   pty_,       "--lines"};
  TerminalChild host(argv, dir_.path());
  ASSERT_TRUE(host.waitForScreen("ptz> ", 10s)) << host.screen();
  EXPECT_NE(host.settings().c_lflag & ICANON, 0u) << "a line mode edits lines";
  host.type("goto 2\n");
  ASSERT_TRUE(frames(1));
  host.type("quit\n");
  EXPECT_EQ(host.wait(10s), 0);
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{tools_testing::kGoto2}));
}

TEST(KeyboardHostCommandLine, KeysWithoutATerminalIsAUsageError) {
  tools_testing::ScratchDir dir;
  ChildProcess host({PTZHOST_PATH, "--module", PTZ_MODULE_PATH, "--dry-run", "--keys"}, dir.path(),
                    "left\n");
  EXPECT_EQ(host.wait(10s), 2);
  EXPECT_EQ(host.errors(), "ptzhost: --keys needs a terminal on standard input\n");
  EXPECT_EQ(host.remainingOutput(), "");
}

}  // namespace
