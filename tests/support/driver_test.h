// What the driver's tests share: a driver created through the exported factory inside a fresh
// working directory, with its frames recorded, and a few file helpers for the speed settings file.
#ifndef TESTS_SUPPORT_DRIVER_TEST_H
#define TESTS_SUPPORT_DRIVER_TEST_H

#include <gtest/gtest.h>
#include <string.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PelcoD_Brastok.h"
#include "driver_holder.h"
#include "recording_transport.h"
#include "scratch_dir.h"

namespace testing_support {

// Writes the speed word the way a host does: two bytes through the pointer GetParamPtr(1) gives.
inline void setSpeedWord(PtzDrv* drv, uint16_t word) {
  void* p = drv->GetParamPtr(PTZ_PARAM_SPEED, 0);
  ASSERT_NE(p, nullptr);
  memcpy(p, &word, sizeof word);
}

inline uint16_t speedWord(PtzDrv* drv) {
  uint16_t word = 0;
  memcpy(&word, drv->GetParamPtr(PTZ_PARAM_SPEED, 0), sizeof word);
  return word;
}

inline std::string hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) s += ' ';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 0xF];
  }
  return s;
}

inline std::string hex(const FrameBytes& f) { return hex(f.data(), f.size()); }
inline std::string hex(const std::string& s) {
  return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Whole file as bytes; `exists` tells a missing file from an empty one.
inline std::string readFile(const std::string& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists != nullptr) *exists = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

constexpr const char kSpeedPath[] = "ini/PTZ.ini";

// Each test in its own working directory, so the speed settings file starts absent.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()) << "no temporary working directory"; }

  Driver make(uint64_t deviceId) {
    PtzDrv* drv = transport.create(deviceId);
    EXPECT_NE(drv, nullptr);
    return Driver(drv);
  }

  ScratchWorkingDir dir;
  RecordingTransport transport;
};

}  // namespace testing_support

#endif
