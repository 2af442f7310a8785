// What the host leaves behind on a real line (the simulator's pseudo-terminal): the camera where
// the user sent it, stopped when something of ours was moving it, however the host is ended; the
// line quiet for a frame time; the device as it was and free for the next program.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "simulated_camera.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::jsonNumber;
using tools_testing::jsonText;
using tools_testing::kFrameTime;
using tools_testing::kStampTolerance;
using tools_testing::kStop;
using namespace std::chrono_literals;

using HostExit = tools_testing::SimulatedCamera;

struct SignalCase {
  const char* name;
  std::vector<std::string> commands;
  std::size_t framesFirst;  // frames the camera has when the signals come
  int signals;              // how many, each within a millisecond of the last
};

// `timeout` and Ctrl-C in some shells signal the host twice almost at once (the process, then
// its group). The second must not skip the stop; a third forces the exit, and the stop still
// goes out first.
TEST_F(HostExit, RepeatedSignalsStillLeaveAStopAsTheLastFrame) {
  const SignalCase cases[] = {
      {"move, two signals", {"left", "wait", "30"}, 1, 2},
      {"tour, two signals", {"tour", "1:20:20:0", "2:40:40:1", "wait", "30"}, 2, 2},
      {"move, three signals", {"up", "wait", "30"}, 1, 3},
      {"tour, three signals", {"tour", "1:20:20:0", "2:40:40:1", "wait", "30"}, 2, 3},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    std::unique_ptr<ChildProcess> host = startHost(c.commands);
    ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= c.framesFirst; }, 15s));
    for (int i = 0; i < c.signals; ++i) {
      if (i > 0) std::this_thread::sleep_for(300us);
      host->signal(SIGTERM);
    }
    const std::optional<int> status = host->wait(10s);
    ASSERT_TRUE(status.has_value()) << "the host did not end";
    EXPECT_EQ(*status, 128 + SIGTERM) << host->errors();
    // The stop is written before the host ends; the camera has it within a frame time or so.
    ASSERT_TRUE(
        receiveUntil([&] { return !received_.empty() && received_.back().hex == kStop; }, 5s))
        << "the camera was left moving; last frame " << received_.back().hex;
  }
  stopSimulator();
  EXPECT_EQ(received_.back().hex, kStop);
}

// A speed change during a plain move stops the move and repeats it at the new speed: the
// repeat is the move in force, and every end owes the camera its stop.
TEST_F(HostExit, TheMoveRepeatedAfterASpeedChangeIsStoppedAtEveryEnd) {
  struct EndCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int signal;
    int status;
  };
  const EndCase cases[] = {
      {"end of the commands", {"left", "speed", "30", "40"}, "", 0, 0},
      {"quit", {"left", "speed", "30", "40", "quit"}, "", 0, 0},
      {"end of the script", {}, "left\nspeed 30 40\n", 0, 0},
      {"SIGTERM", {"left", "speed", "30", "40", "wait", "30"}, "", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", {"left", "speed", "30", "40", "wait", "30"}, "", SIGHUP, 128 + SIGHUP},
  };
  const std::vector<std::string> moved = {"FF 01 00 04 31 31 67", kStop, "FF 01 00 04 13 19 31"};
  int camera = 100;
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    // A camera of its own each time: each starts from the default speed, not the one stored.
    std::vector<std::string> args = {"--camera", std::to_string(++camera)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::unique_ptr<ChildProcess> host = startHost(args, c.input);
    if (c.signal != 0) {
      ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= moved.size(); }, 15s));
      host->signal(c.signal);
    }
    const std::optional<int> status = host->wait(10s);
    ASSERT_TRUE(status.has_value()) << "the host did not end";
    EXPECT_EQ(*status, c.status) << host->errors();
    ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= moved.size() + 1; }, 5s))
        << "the camera was left moving; frames " << framesReceived();
    std::vector<std::string> expected = moved;
    expected.push_back(kStop);
    EXPECT_EQ(hexReceived(), expected);
  }
  stopSimulator();
  EXPECT_EQ(received_.back().hex, kStop);
}

TEST_F(HostExit, AGoToIsNotCutShortAndTheCameraReachesThePreset) {
  // Preset 3 at the start position; a pan of about 23 degrees away; then back to preset 3,
  // a travel of about 0.12 s that a stop 29 ms after the go-to would cut short.
  std::unique_ptr<ChildProcess> host =
      startHost({"--json", "set-preset", "3", "right", "wait", "0.3", "stop", "goto", "3"});
  ASSERT_EQ(host->wait(10s), 0) << host->errors();
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 4; }, 10s));
  // The travel is simulated from the receive times, and the camera's state is printed under
  // each frame it hears. A go-to of a preset never stored leaves the travel going on: sent now
  // and then, it shows where the camera is until it stands still (within a generous bound).
  const std::string gotoUnstored = "FF 01 00 07 00 C8 D0";
  const auto deadline = tools_testing::Clock::now() + 10s;
  auto motion = [&] {
    const std::string& line = received_.back().line;
    const std::size_t camera = line.find("\"camera\":");
    return camera == std::string::npos ? "" : jsonText(line.substr(camera), "motion").value_or("");
  };
  do {
    std::this_thread::sleep_for(std::chrono::duration<double>(kFrameTime));  // a line's pace
    ASSERT_TRUE(sendFromTest(gotoUnstored));
  } while (motion() != "still" && tools_testing::Clock::now() < deadline);
  EXPECT_EQ(motion(), "still") << received_.back().line;
  stopSimulator();
  // The host's frames, and no stop after its go-to; then only the test's own.
  std::vector<std::string> expected = {"FF 01 00 03 00 03 07", "FF 01 00 02 31 31 65", kStop,
                                       "FF 01 00 07 00 03 0B"};
  expected.resize(received_.size(), gotoUnstored);
  EXPECT_EQ(hexReceived(), expected);
  EXPECT_EQ(jsonNumber(summary_, "frames"), static_cast<double>(received_.size())) << summary_;
  const std::size_t camera = summary_.find("\"camera\":");
  ASSERT_NE(camera, std::string::npos) << summary_;
  const std::string state = summary_.substr(camera);
  EXPECT_NEAR(jsonNumber(state, "pan").value_or(-1), 0.0, 0.01) << summary_;
  EXPECT_EQ(jsonText(state, "motion"), "still") << summary_;
}

TEST_F(HostExit, CameraFunction9IsNotFollowedBySetPresetZero) {
  // Left on its own, the module's stop after function-9 would program preset 0.
  std::unique_ptr<ChildProcess> host = startHost({"function-9"});
  ASSERT_EQ(host->wait(10s), 0) << host->errors();
  stopSimulator();
  EXPECT_EQ(hexReceived(), std::vector<std::string>{"FF 01 00 03 00 05 09"});
}

TEST_F(HostExit, TwoRunsInARowLeaveAFrameTimeBetweenThem) {
  for (const char* preset : {"1", "2"}) {
    std::unique_ptr<ChildProcess> host = startHost({"goto", preset});
    ASSERT_EQ(host->wait(10s), 0) << host->errors();
  }
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 2; }, 10s));
  EXPECT_EQ(hexReceived(),
            (std::vector<std::string>{tools_testing::kGoto1, tools_testing::kGoto2}));
  EXPECT_GE(received_[1].t - received_[0].t, kFrameTime - kStampTolerance);
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

int exclusive(int fd) {
  int on = -1;
  return ioctl(fd, TIOCGEXCL, &on) == 0 ? on : -1;
}

// A terminal in ordinary use (cooked, echoing, 9600 bps), as `--device $(tty)` finds it.
void cookedTerminal(int fd) {
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  tio.c_lflag |= ICANON | ECHO | ISIG;
  tio.c_oflag |= OPOST;
  tio.c_iflag |= ICRNL;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
}

TEST_F(HostExit, TheDeviceIsGivenBackAsItWasFound) {
  const int fd = open(pty_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  cookedTerminal(fd);
  termios before{};
  ASSERT_EQ(tcgetattr(fd, &before), 0);

  // Ended by its commands, by a signal, and by a failure (a module refusal does not count:
  // the parser keeps those away; a bad script line does).
  struct Run {
    std::vector<std::string> args;
    std::string input;
    int signal;
    int status;
  };
  const Run runs[] = {
      {{"left"}, "", 0, 0},
      {{"left", "wait", "30"}, "", SIGINT, 128 + SIGINT},
      {{}, "right\nbogus\n", 0, 1},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.status);
    const std::size_t had = framesReceived();
    std::unique_ptr<ChildProcess> host = startHost(run.args, run.input);
    if (run.signal != 0) {
      ASSERT_TRUE(receiveUntil([&] { return framesReceived() > had; }, 10s));
      host->signal(run.signal);
    }
    EXPECT_EQ(host->wait(10s), run.status) << host->errors();
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_TRUE(sameSettings(before, after)) << "the device was left changed";
    EXPECT_EQ(exclusive(fd), 0) << "the device was left in exclusive use";
  }
  close(fd);
}

TEST_F(HostExit, ASecondHostOnABusyDeviceFailsAndSendsNothing) {
  const int fd = open(pty_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  std::unique_ptr<ChildProcess> first = startHost({"left", "wait", "30"});
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 1; }, 10s));
  EXPECT_EQ(exclusive(fd), 1) << "the first host did not take the device for itself";

  std::unique_ptr<ChildProcess> second = startHost({"right"});
  EXPECT_EQ(second->wait(10s), 1);
  EXPECT_EQ(second->errors(), "ptzhost: device busy: " + pty_ + " is in use by another program\n");
  // The device is checked first: no module, line or camera banner comes before that.
  EXPECT_EQ(second->remainingOutput(), "");

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(10s), 128 + SIGTERM) << first->errors();
  EXPECT_EQ(exclusive(fd), 0);
  close(fd);
  stopSimulator();
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{"FF 01 00 04 31 31 67", kStop}));
}

}  // namespace
