#include "ptzsim/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ptzsim {
namespace {

// What a person reads: every line of the log within 100 columns (the camera's state on a line
// of its own), angles in degrees and speeds in degrees per second.
class LogLines : public ptztools::Reporter {
 public:
  LogLines() : Reporter("ptzsim") {}
  void report(const ptztools::Report& report) override { text += report.textForm() + "\n"; }
  std::string text;
};

TEST(CameraLog, EveryLineFits100ColumnsWithItsUnits) {
  LogLines log;
  CameraModel camera(255);
  Receiver receiver(log, camera);
  auto event = [&](ptztools::StreamEvent::Type type, std::vector<uint8_t> bytes) {
    ptztools::StreamEvent e;
    e.type = type;
    if (type == ptztools::StreamEvent::Type::Frame) {
      ptztools::FrameBytes b{};
      std::copy(bytes.begin(), bytes.end(), b.begin());
      e.frame = ptztools::decodeFrame(b);
    }
    e.bytes = std::move(bytes);
    return e;
  };
  auto at = [&](std::vector<uint8_t> bytes, double t) {
    bytes.push_back(0);
    bytes.back() = pelcod_checksum(bytes.data());
    receiver.event(event(ptztools::StreamEvent::Type::Frame, bytes), t);
  };
  // The widest the module sends: an address of three digits, a diagonal at the top speed, zoom,
  // positions with a sign and three digits, a go-to far away.
  at({0xFF, 0xFF, 0x00, 0x32, 0x3F, 0x3F}, 0.0);  // down-right and zoom in
  at({0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, 5.0);
  at({0xFF, 0xFF, 0x00, 0x03, 0x00, 0xFF}, 5.1);  // set preset 255
  at({0xFF, 0xFF, 0x00, 0x0A, 0x3F, 0x3F}, 5.2);  // up-right
  at({0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, 6.0);
  at({0xFF, 0xFF, 0x00, 0x07, 0x00, 0xFF}, 6.1);  // go to preset 255
  at({0xFF, 0xFF, 0x00, 0x07, 0x00, 0xFE}, 6.2);  // a preset never stored
  receiver.event(
      event(ptztools::StreamEvent::Type::BadChecksum, {0xFF, 0xFF, 0x00, 0x07, 0x00, 0xFE, 0x00}),
      7.0);
  receiver.event(event(ptztools::StreamEvent::Type::Stray, std::vector<uint8_t>(12, 0xA5)), 8.0);
  receiver.summary(9.0);

  std::size_t lines = 0;
  for (std::size_t from = 0, end; (end = log.text.find('\n', from)) != std::string::npos;
       from = end + 1, ++lines) {
    const std::string line = log.text.substr(from, end - from);
    std::size_t columns = 0;
    for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(columns, 100u) << line;
  }
  EXPECT_GE(lines, 18u) << log.text;
  for (const char* part :
       {"\n    pan 0.0\u00B0 tilt 0.0\u00B0 zoom 1.0x, panning right 100.8\u00B0/s, "
        "tilting down 100.8\u00B0/s, zooming in\n",
        "moving to preset 255 (to pan ", "preset 255: pan "}) {
    EXPECT_NE(log.text.find(part), std::string::npos) << part << " in\n" << log.text;
  }
}

}  // namespace
}  // namespace ptzsim
