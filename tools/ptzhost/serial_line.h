// The serial line to the cameras: a tty opened and configured from the module's CommParam.
#ifndef TOOLS_PTZHOST_SERIAL_LINE_H
#define TOOLS_PTZHOST_SERIAL_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "PelcoD_Brastok.h"
#include "common/tty_settings.h"

namespace ptzhost {

class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where frames go. The transport writes each frame with one write() and then drain().
class Line {
 public:
  virtual ~Line() = default;
  // Writes all bytes or throws SerialError.
  virtual void write(const uint8_t* bytes, std::size_t count) = 0;
  // Returns once everything written has left the wire, or throws SerialError.
  virtual void drain() = 0;
};

// --dry-run: a line that takes everything and sends nothing.
class NullLine : public Line {
 public:
  void write(const uint8_t*, std::size_t) override {}
  void drain() override {}
};

ptztools::LineSettings lineSettings(const CommParam& settings);

// "2400 8N1"
std::string settingsText(const CommParam& settings);

// The time `bytes` characters take on the wire: a start bit, the data bits, the parity bit if
// any and the stop bits each, at the line's rate. 7 bytes at 2400 8N1: 29.17 ms. Rounded up, so
// that pacing by it never runs ahead of the line.
std::chrono::nanoseconds wireTime(const CommParam& settings, std::size_t bytes);

class SerialLine : public Line {
 public:
  // Opens `path` and configures it from `settings` in raw mode (ptztools::applyLineSettings).
  // Throws SerialError naming the device and the reason when it cannot be opened or configured.
  SerialLine(const std::string& path, const CommParam& settings);
  ~SerialLine() override;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  void write(const uint8_t* bytes, std::size_t count) override;
  void drain() override;
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace ptzhost

#endif
