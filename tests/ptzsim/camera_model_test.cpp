#include "ptzsim/camera_model.h"

#include <gtest/gtest.h>

namespace ptzsim {
namespace {

ptztools::DecodedFrame frame(uint8_t address, uint8_t c1, uint8_t c2, uint8_t d1, uint8_t d2) {
  ptztools::FrameBytes b{0xFF, address, c1, c2, d1, d2, 0};
  b[6] = pelcod_checksum(b.data());
  return ptztools::decodeFrame(b);
}

ptztools::DecodedFrame left(uint8_t speed) { return frame(1, 0, 0x04, speed, speed); }
ptztools::DecodedFrame up(uint8_t speed) { return frame(1, 0, 0x08, speed, speed); }
ptztools::DecodedFrame stop() { return frame(1, 0, 0, 0, 0); }
ptztools::DecodedFrame setPreset(uint8_t n) { return frame(1, 0, 0x03, 0, n); }
ptztools::DecodedFrame gotoPreset(uint8_t n) { return frame(1, 0, 0x07, 0, n); }

TEST(CameraModel, SpeedByteSetsTheRate) {
  EXPECT_DOUBLE_EQ(degreesPerSecond(0x00), 0.0);
  EXPECT_DOUBLE_EQ(degreesPerSecond(0x31), 49 * 1.6);
  EXPECT_DOUBLE_EQ(degreesPerSecond(0x3F), 63 * 1.6);
  // The module passes host speeds above 100 on unclamped (up to 0x9F): the camera's fastest.
  EXPECT_DOUBLE_EQ(degreesPerSecond(0x9F), 63 * 1.6);
  EXPECT_DOUBLE_EQ(degreesPerSecond(0xFF), 150.0);
}

TEST(CameraModel, MovesWhileAMoveIsInForce) {
  CameraModel camera;
  camera.apply(left(0x31), 10.0);
  camera.advance(12.0);  // 2 s at 78.4 deg/s to the left, through 0
  EXPECT_NEAR(camera.pose().pan, 360.0 - 2 * 78.4, 1e-9);
  EXPECT_TRUE(camera.moving());

  camera.apply(stop(), 12.0);
  camera.advance(20.0);
  EXPECT_NEAR(camera.pose().pan, 360.0 - 2 * 78.4, 1e-9);
  EXPECT_FALSE(camera.moving());

  // A standard frame replaces the whole motion: "up" means no more panning.
  camera.apply(left(0x10), 20.0);
  camera.apply(up(0x3F), 21.0);
  camera.advance(23.0);
  EXPECT_NEAR(camera.pose().pan, 360.0 - 2 * 78.4 - 16 * 1.6, 1e-9);
  EXPECT_DOUBLE_EQ(camera.pose().tilt, 90.0);  // 2 s at 100.8 deg/s, held at the end stop
}

TEST(CameraModel, GoToPresetReturnsToTheStoredPosition) {
  CameraModel camera;
  camera.apply(left(0x3F), 0.0);
  camera.apply(stop(), 1.0);  // pan 259.2
  camera.apply(setPreset(1), 1.0);
  camera.apply(up(0x20), 1.0);
  camera.apply(stop(), 2.0);  // tilt 51.2
  camera.apply(setPreset(2), 2.0);
  ASSERT_EQ(camera.presets().size(), 2u);

  const CameraModel::Outcome outcome = camera.apply(gotoPreset(1), 3.0);
  EXPECT_TRUE(outcome.accepted);
  EXPECT_TRUE(camera.moving());
  camera.advance(3.0 + 51.2 / kPresetDegreesPerSecond / 2);  // half way
  EXPECT_NEAR(camera.pose().tilt, 25.6, 1e-6);
  camera.advance(10.0);
  EXPECT_NEAR(camera.pose().pan, 259.2, 1e-9);
  EXPECT_NEAR(camera.pose().tilt, 0.0, 1e-9);
  EXPECT_FALSE(camera.moving());

  // An unknown preset leaves the camera where it is.
  const CameraModel::Outcome unknown = camera.apply(gotoPreset(9), 11.0);
  EXPECT_NE(unknown.note.find("not stored"), std::string::npos);
  EXPECT_FALSE(camera.moving());

  // A stop ends a preset travel where the camera is.
  camera.apply(gotoPreset(2), 12.0);
  camera.apply(stop(), 12.0 + 25.6 / kPresetDegreesPerSecond);
  camera.advance(20.0);
  EXPECT_NEAR(camera.pose().tilt, 25.6, 1e-6);
}

TEST(CameraModel, AddressFilterIgnoresOtherCameras) {
  CameraModel camera(2);
  const CameraModel::Outcome other = camera.apply(frame(1, 0, 0x04, 0x3F, 0x3F), 0.0);
  EXPECT_FALSE(other.accepted);
  EXPECT_FALSE(camera.moving());
  EXPECT_TRUE(camera.apply(frame(2, 0, 0x04, 0x3F, 0x3F), 0.0).accepted);
  EXPECT_TRUE(camera.moving());
}

TEST(CameraModel, LensAndAuxiliaries) {
  CameraModel camera;
  camera.apply(frame(1, 0, 0x20, 0, 0), 0.0);  // zoom tele
  camera.advance(1.0);
  EXPECT_DOUBLE_EQ(camera.pose().zoom, 1.0 + kZoomPerSecond);
  camera.apply(frame(1, 0x02, 0, 0, 0), 1.0);  // iris open; the zoom stops
  camera.advance(2.0);
  EXPECT_DOUBLE_EQ(camera.pose().zoom, 1.0 + kZoomPerSecond);
  EXPECT_DOUBLE_EQ(camera.iris(), 50.0 + kLensPercentPerSecond);
  camera.apply(frame(1, 0, 0x09, 0, 1), 2.0);  // set auxiliary 1: motion goes on
  EXPECT_TRUE(camera.auxiliaries().count(1));
  EXPECT_TRUE(camera.moving());
  camera.apply(frame(1, 0, 0x0B, 0, 1), 2.0);
  EXPECT_FALSE(camera.auxiliaries().count(1));
}

}  // namespace
}  // namespace ptzsim
