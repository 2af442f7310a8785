// The simulated camera on a pseudo-terminal, for tests that run the host on its line: the
// simulator's --json lines come back as what it received, with its receive times.
#ifndef TESTS_TOOLS_SIMULATED_CAMERA_H
#define TESTS_TOOLS_SIMULATED_CAMERA_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace tools_testing {

// One frame time: 7 bytes of 10 bits at 2400 bps.
constexpr double kFrameTime = 0.0291667;
// The camera stamps a frame when its read returns, so a stamp runs late by the pseudo-terminal's
// hand-over and the simulator's wake-up: tens of microseconds when idle, a few milliseconds on a
// loaded machine. A gap between two stamps can shrink by as much as the first one ran late.
// 10 ms covers that and still tells a paced line (29 ms) from an unpaced one (well under 1 ms).
constexpr double kStampTolerance = 0.010;

struct Received {
  std::string event;
  std::string hex;
  double t;
  std::string line;  // as the simulator printed it: the camera's state under the frame too
};

const std::string kStop = "FF 01 00 00 00 00 01";
const std::string kGoto1 = "FF 01 00 07 00 01 09";
const std::string kGoto2 = "FF 01 00 07 00 02 0A";
// A stop for address 2, which the simulated camera (address 1) hears and ignores.
const std::string kOtherCameraStop = "FF 02 00 00 00 00 02";

class SimulatedCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{PTZSIM_PATH, "--pty", "--json", "--address", "1"}, dir_.path());
    const std::optional<std::string> first = sim_->readLine(std::chrono::seconds(10));
    ASSERT_TRUE(first.has_value()) << "the simulator printed no pseudo-terminal";
    ASSERT_EQ(jsonText(*first, "event"), "pty") << *first;
    pty_ = jsonText(*first, "path").value_or("");
    ASSERT_FALSE(pty_.empty());
  }

  // Reads the simulator's lines until `done` holds for what was received; false on time-out.
  template <typename Done>
  bool receiveUntil(Done done, std::chrono::seconds bound) {
    const auto deadline = tools_testing::Clock::now() + bound;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - tools_testing::Clock::now());
      if (left <= std::chrono::milliseconds(0)) return false;
      const std::optional<std::string> line = sim_->readLine(left);
      if (!line) return false;
      const std::string event = jsonText(*line, "event").value_or("?");
      if (event == "summary") {
        summary_ = *line;
        continue;
      }
      received_.push_back(
          {event, jsonText(*line, "hex").value_or(""), jsonNumber(*line, "t").value_or(-1), *line});
    }
    return true;
  }

  std::size_t framesReceived() const { return received_.size(); }

  // Puts `frame` (hex) on the line from the test's side, as another host on the bus would, and
  // reads until the simulator reports it. The line keeps its order: once the frame is reported,
  // so is everything written before it. False when it was not reported in time.
  bool sendFromTest(const std::string& frame) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < frame.size(); i += 3)
      bytes.push_back(static_cast<uint8_t>(std::stoul(frame.substr(i, 2), nullptr, 16)));
    const int fd = open(pty_.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0) return false;
    const bool written =
        write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    const std::size_t before = received_.size();
    return written &&
           receiveUntil([&] { return received_.size() > before && received_.back().hex == frame; },
                        std::chrono::seconds(10));
  }

  // Ends the simulator, which reads what is left on the line first, and reads its summary.
  void stopSimulator() {
    sim_->signal(SIGTERM);
    ASSERT_TRUE(receiveUntil([&] { return !summary_.empty(); }, std::chrono::seconds(10)))
        << "no summary";
    EXPECT_EQ(sim_->wait(std::chrono::seconds(10)), 0);
  }

  // ptzhost on the simulator's line, with `args` after the module and the device.
  std::unique_ptr<ChildProcess> startHost(const std::vector<std::string>& args,
                                          const std::string& input = "") {
    std::vector<std::string> argv = {PTZHOST_PATH, "--module", PTZ_MODULE_PATH, "--device", pty_};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, dir_.path(), input);
  }

  std::vector<std::string> hexReceived() const {
    std::vector<std::string> hex;
    for (const Received& r : received_) hex.push_back(r.hex);
    return hex;
  }

  ScratchDir dir_;
  std::unique_ptr<ChildProcess> sim_;
  std::string pty_;
  std::vector<Received> received_;
  std::string summary_;
};

}  // namespace tools_testing

#endif
