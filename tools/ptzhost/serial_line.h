// The line to the cameras: what the transport writes frames to. One implementation per
// platform opens a serial device (serial_line_posix.cpp: a tty, serial_line_win32.cpp: a COM
// port); a dry run uses NullLine.
#ifndef TOOLS_PTZHOST_SERIAL_LINE_H
#define TOOLS_PTZHOST_SERIAL_LINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "PelcoD_Brastok.h"
#include "common/line_settings.h"

namespace ptzhost {

class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where frames go. The transport writes each frame with one write() and then drain().
class Line {
 public:
  // Closes the device, restoring it first.
  virtual ~Line() = default;
  // Writes all bytes or throws SerialError.
  virtual void write(const uint8_t* bytes, std::size_t count) = 0;
  // Returns once everything written has left the wire, or throws SerialError.
  virtual void drain() = 0;
  // Gives the device back as it was found: its settings, and to other programs. The first call
  // does it; safe from any thread (the last resort calls it while the main thread may be
  // stuck in a write). Nothing to do for a line that changes nothing.
  virtual void restore() {}
};

// --dry-run: a line that takes everything and sends nothing.
class NullLine : public Line {
 public:
  void write(const uint8_t*, std::size_t) override {}
  void drain() override {}
};

// The module's settings in the tools' terms.
inline ptztools::LineSettings lineSettings(const CommParam& s) {
  ptztools::LineSettings settings;
  settings.baudRate = s.baudRate;
  settings.dataBits = s.dataBits;
  settings.parity = s.parity;
  settings.stopBits = s.stopBits;
  return settings;
}

// Opens the serial device `path` for this program alone and configures it with `settings` in raw
// mode; the device's own settings are kept for restore(). Throws SerialError naming the device
// and the reason when it cannot be opened or configured, or "device busy: ..." when another
// program (another ptzhost) has it.
std::unique_ptr<Line> openSerialLine(const std::string& path,
                                     const ptztools::LineSettings& settings);

}  // namespace ptzhost

#endif
