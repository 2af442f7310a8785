// The host driving the simulated camera over a real pseudo-terminal: the commands go in at one
// end, the frames the camera decoded come out at the other, with the camera's receive times.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "child_process.h"
#include "simulated_camera.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::jsonNumber;
using tools_testing::jsonText;
using tools_testing::kFrameTime;
using tools_testing::kGoto1;
using tools_testing::kGoto2;
using tools_testing::kStampTolerance;
using tools_testing::kStop;
using tools_testing::Received;
using namespace std::chrono_literals;

using EndToEnd = tools_testing::SimulatedCamera;

TEST_F(EndToEnd, CommandsTourAndStopOnSigtermReachTheCamera) {
  // Moves at the stored speed, a speed change during a move, a preset store and recall, then a
  // tour of two stops (preset 1 with no dwell, preset 2 with one second) that is still running
  // when the host is told to end.
  ChildProcess host(
      {PTZHOST_PATH, "--module", PTZ_MODULE_PATH, "--device",  pty_,   "--camera", "7",
       "--json",     "up",       "left",          "speed",     "100",  "100",      "stop",
       "set-preset", "1",        "right",         "wait",      "0.2",  "stop",     "goto",
       "1",          "tour",     "1:20:20:0",     "2:40:40:1", "wait", "60"},
      dir_.path());
  const std::vector<std::string> commanded = {
      "FF 01 00 08 31 31 6B",  // up at the default speed 78 (0x31 on the wire)
      "FF 01 00 04 31 31 67",  // left
      kStop,                   // speed 100 100 while moving left: stop ...
      "FF 01 00 04 3F 3F 83",  // ... and left again at 63
      kStop,
      "FF 01 00 03 00 01 05",  // set preset 1
      "FF 01 00 02 3F 3F 81",  // right, at the new speed
      kStop,
      kGoto1,
  };
  // The tour starts at stop 0 and commands stop 1 first: after stop 0's dwell of 0 s, go to
  // preset 2; after its 1 s, go to preset 1; at once preset 2 again, and so on.
  const std::size_t beforeSignal = commanded.size() + 3;
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= beforeSignal; }, 15s))
      << "received " << framesReceived() << " frames";

  host.signal(SIGTERM);
  const std::optional<int> status = host.wait(10s);
  ASSERT_TRUE(status.has_value()) << "the host did not end after SIGTERM";
  EXPECT_EQ(*status, 128 + SIGTERM) << host.errors();
  EXPECT_EQ(host.errors(), "");

  // The host has ended: everything it sent is on the line. The simulator reads the rest when it
  // is told to end, then prints its summary.
  sim_->signal(SIGTERM);
  ASSERT_TRUE(receiveUntil([&] { return !summary_.empty(); }, 10s)) << "no summary";
  EXPECT_EQ(sim_->wait(10s), 0);

  for (const Received& r : received_) EXPECT_EQ(r.event, "frame") << r.hex;
  EXPECT_EQ(jsonNumber(summary_, "bad_checksums"), 0.0) << summary_;
  EXPECT_EQ(jsonNumber(summary_, "stray_bytes"), 0.0) << summary_;

  ASSERT_GE(received_.size(), beforeSignal + 1);
  for (std::size_t i = 0; i < commanded.size(); ++i) {
    EXPECT_EQ(received_[i].hex, commanded[i]) << "frame " << i;
  }

  // The tour, up to the host's exit: alternating go-to frames, preset 2 first, then one stop,
  // which comes last. Frames may have followed the signal before the tour was stopped.
  std::vector<Received> tour(received_.begin() + static_cast<std::ptrdiff_t>(commanded.size()),
                             received_.end() - 1);
  ASSERT_GE(tour.size(), 3u);
  for (std::size_t i = 0; i < tour.size(); ++i) {
    EXPECT_EQ(tour[i].hex, i % 2 == 0 ? kGoto2 : kGoto1) << "tour frame " << i;
  }
  EXPECT_EQ(received_.back().hex, kStop) << "the camera was left moving";
  EXPECT_GE(received_.size() - 1, beforeSignal) << "the stop came before the signal";

  // Dwell order: preset 2 is held for its second, preset 1 (no dwell) is left at once.
  for (std::size_t i = 0; i + 1 < tour.size(); ++i) {
    const double held = tour[i + 1].t - tour[i].t;
    if (tour[i].hex == kGoto2) {
      EXPECT_GE(held, 1.0 - kStampTolerance) << "preset 2 at tour frame " << i;
    } else {
      EXPECT_LT(held, 0.5) << "preset 1 at tour frame " << i;
    }
  }

  // Pacing: no two frames closer than one frame time on the line.
  for (std::size_t i = 1; i < received_.size(); ++i) {
    EXPECT_GE(received_[i].t - received_[i - 1].t, kFrameTime - kStampTolerance)
        << "frames " << i - 1 << " and " << i << ": " << received_[i - 1].hex << ", "
        << received_[i].hex;
  }
}

TEST_F(EndToEnd, InteractiveInputEndsWithAStop) {
  // A script on standard input: when it ends, the camera is stopped even though the last
  // command was a move.
  ChildProcess host({PTZHOST_PATH, "--module", PTZ_MODULE_PATH, "--device", pty_, "--quiet"},
                    dir_.path(), "down-right\nzoom-tele\n");
  const std::optional<int> status = host.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << host.errors();
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 3; }, 10s));
  EXPECT_EQ(received_[0].hex, "FF 01 00 12 31 31 75");
  EXPECT_EQ(received_[1].hex, "FF 01 00 20 00 00 21");
  EXPECT_EQ(received_[2].hex, kStop);
}

TEST_F(EndToEnd, AHostWhoseOutputIsGoneStillStopsTheCamera) {
  // Nobody reads the host's output (`| true` ends at once): its prints fail, its job does not.
  const std::string command = "'" + std::string(PTZHOST_PATH) + "' --module '" + PTZ_MODULE_PATH +
                              "' --device '" + pty_ + "' left wait 0.3 | true";
  ChildProcess host({"/bin/sh", "-c", command}, dir_.path());
  const std::optional<int> status = host.wait(10s);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 2; }, 10s))
      << "received " << framesReceived() << " frames";
  EXPECT_EQ(received_[0].hex, "FF 01 00 04 31 31 67");
  EXPECT_EQ(received_[1].hex, kStop);
}

TEST_F(EndToEnd, TheCameraReportsNoiseAndKeepsItsSync) {
  // Raw bytes on the line: a good frame, one with a corrupted byte, one for another camera,
  // noise, and a frame cut short by a line that goes quiet.
  const uint8_t bytes[] = {0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67,  // pan left
                           0xFF, 0x01, 0x00, 0x00, 0x08, 0x00, 0x01,  // stop with data 1 hit
                           0xFF, 0x02, 0x00, 0x07, 0x00, 0x05, 0x0E,  // go to 5, address 2
                           0x00, 0x13, 0xFF, 0x01, 0x00};
  const int fd = open(pty_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  close(fd);

  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 4; }, 10s))
      << "received " << framesReceived() << " events";
  EXPECT_EQ(received_[0].event, "frame");
  EXPECT_EQ(received_[0].hex, "FF 01 00 04 31 31 67");
  EXPECT_EQ(received_[1].event, "bad-checksum");
  EXPECT_EQ(received_[1].hex, "FF 01 00 00 08 00 01");
  EXPECT_EQ(received_[2].event, "ignored");  // the simulator answers address 1 only
  EXPECT_EQ(received_[2].hex, "FF 02 00 07 00 05 0E");
  EXPECT_EQ(received_[3].event, "stray");
  EXPECT_EQ(received_[3].hex, "00 13 FF 01 00");

  sim_->signal(SIGTERM);
  ASSERT_TRUE(receiveUntil([&] { return !summary_.empty(); }, 10s));
  EXPECT_EQ(jsonNumber(summary_, "frames"), 1.0) << summary_;
  EXPECT_EQ(jsonNumber(summary_, "ignored"), 1.0) << summary_;
  EXPECT_EQ(jsonNumber(summary_, "bad_checksums"), 1.0) << summary_;
  EXPECT_EQ(jsonNumber(summary_, "stray_bytes"), 5.0) << summary_;
}

}  // namespace
