// The gateway's camera service in the test's own process, on the built module, with its line a
// pseudo-terminal whose far end the test reads: the service's loop runs in the test's thread
// while the test waits for frames, so every wait is for an event with a generous bound. Each
// test runs in a scratch directory of its own (the module's speed file, the preset names).
#ifndef TESTS_SUPPORT_SERVICE_FIXTURE_H
#define TESTS_SUPPORT_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pty_line.h"
#include "ptzgate/camera_service.h"
#include "scratch_dir.h"

namespace service_testing {

using namespace std::chrono_literals;
using ptzgate::CameraService;
using ptzgate::Operator;
using ptzgate::Status;
using Clock = std::chrono::steady_clock;

// "FF 01 00 04 31 31 67" for the frames' bytes as the pseudo-terminal gives them.
inline std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Records every event the service tells.
struct EventLog : ptzgate::Subscriber {
  std::vector<uint64_t> changed;
  std::vector<ptzgate::FrameRecord> frames;
  std::vector<uint64_t> presets;
  void cameraChanged(uint64_t camera) override { changed.push_back(camera); }
  void frameWritten(const ptzgate::FrameRecord& frame) override { frames.push_back(frame); }
  void lineChanged(std::size_t) override {}
  void presetsChanged(uint64_t camera) override { presets.push_back(camera); }
};

class ServiceTest : public ::testing::Test {
 protected:
  // Cameras 1, 2, 3 at addresses 1, 2, 3 of one line; `adjust` changes the configuration.
  template <typename Adjust>
  void startService(Adjust adjust) {
    ptzgate::LineConfig line;
    line.device = pty_.path;
    for (uint32_t i = 1; i <= 3; ++i) {
      ptzgate::CameraConfig camera;
      camera.id = i;
      camera.address = i;
      camera.name = "camera " + std::to_string(i);
      line.cameras.push_back(camera);
    }
    config_.lines = {line};
    adjust(config_);
    module_ = std::make_unique<ptztools::Module>(PTZ_MODULE_PATH);
    ASSERT_TRUE(module_->ok()) << module_->error();
    service_ = std::make_unique<CameraService>(io_, config_, *module_);
    std::string error;
    ASSERT_TRUE(service_->start(false, error)) << error;
    service_->subscribe(&events_);
  }
  void startService() {
    startService([](ptzgate::Config&) {});
  }
  void TearDown() override {
    if (service_) {
      service_->unsubscribe(&events_);
      bool done = false;
      service_->shutdown([&] { done = true; });
      runUntil([&] { return done; }, 5s);
      service_.reset();
    }
  }

  static Operator who(uint64_t connection, ptzgate::Role role = ptzgate::Role::Operator,
                      const std::string& user = "ops") {
    Operator o;
    o.frontEnd = ptzgate::FrontEnd::WebSocket;
    o.user = user;
    o.connection = connection;
    o.role = role;
    return o;
  }

  // Runs the service's loop until `done` holds; false when it did not within `bound`.
  template <typename Done>
  bool runUntil(Done done, std::chrono::milliseconds bound = 5000ms) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      io_.run_for(2ms);
      io_.restart();
      wire_ += pty_.read(0ms);
    }
    return true;
  }

  // The frames that reached the line so far, as hex.
  std::vector<std::string> frames() {
    io_.poll();
    io_.restart();
    wire_ += pty_.read(0ms);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 7 <= wire_.size(); i += 7) out.push_back(hex(wire_.substr(i, 7)));
    return out;
  }
  // Runs the loop until `count` frames reached the line.
  bool waitFrames(std::size_t count, std::chrono::milliseconds bound = 5000ms) {
    return runUntil([&] { return frames().size() >= count; }, bound);
  }
  // Runs the loop until the line has been quiet for a few frame times: nothing more is coming.
  std::vector<std::string> settled() {
    std::size_t seen = frames().size();
    auto quietSince = Clock::now();
    runUntil(
        [&] {
          const std::size_t now = frames().size();
          if (now != seen) {
            seen = now;
            quietSince = Clock::now();
          }
          return Clock::now() - quietSince > 150ms;
        },
        10s);
    return frames();
  }

  testing_support::ScratchWorkingDir dir_;
  tools_testing::Pty pty_;
  asio::io_context io_;
  ptzgate::Config config_;
  std::unique_ptr<ptztools::Module> module_;
  std::unique_ptr<CameraService> service_;
  EventLog events_;
  std::string wire_;
};

}  // namespace service_testing

#endif
