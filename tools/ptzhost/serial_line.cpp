/*
 * Opens a tty, configures it from the module's parameters and writes to it in blocking mode. The
 * constructor either leaves a configured descriptor, which the destructor closes, or throws.
 * write() returns once the kernel has taken the bytes, so a caller that needs them off the wire
 * calls drain() next.
 */
#include "ptzhost/serial_line.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "common/tty_settings.h"

namespace ptzhost {
namespace {

std::string reason() { return strerror(errno); }

}  // namespace

ptztools::LineSettings lineSettings(const CommParam& s) {
  ptztools::LineSettings settings;
  settings.baudRate = s.baudRate;
  settings.dataBits = s.dataBits;
  settings.parity = s.parity;
  settings.stopBits = s.stopBits;
  return settings;
}

std::string settingsText(const CommParam& s) { return ptztools::settingsText(lineSettings(s)); }

// Counts start, data, parity and stop bits and rounds up to a whole nanosecond: 7 bytes at 2400
// baud 8N1 are 70 bits, so 29166667 ns. A zero rate gives 0 rather than dividing by it.
std::chrono::nanoseconds wireTime(const CommParam& s, std::size_t bytes) {
  if (s.baudRate == 0) return std::chrono::nanoseconds(0);
  const uint64_t bitsPerByte = 1u + s.dataBits + (s.parity == 'N' ? 0u : 1u) + s.stopBits;
  const uint64_t bits = bitsPerByte * bytes;
  const uint64_t rate = s.baudRate;
  return std::chrono::nanoseconds((bits * 1000000000ull + rate - 1) / rate);
}

SerialLine::SerialLine(const std::string& path, const CommParam& settings) : path_(path) {
  // O_NONBLOCK only for the open itself: a port without carrier would otherwise block here.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw SerialError("cannot open " + path + ": " + reason());
  std::string problem = ptztools::applyLineSettings(fd_, lineSettings(settings));
  if (problem.empty()) {
    // With the flag still set, a full output buffer would make write() throw on EAGAIN.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
      problem = "setting blocking mode: " + reason();
  }
  // A constructor that throws gets no destructor call, so the descriptor is closed here.
  if (!problem.empty()) {
    ::close(fd_);
    fd_ = -1;
    throw SerialError("cannot configure " + path + ": " + problem);
  }
  // Whatever an earlier user left in the buffers is not ours to send.
  tcflush(fd_, TCIOFLUSH);
}

SerialLine::~SerialLine() {
  if (fd_ >= 0) ::close(fd_);
}

void SerialLine::write(const uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // May take only part of the bytes; the loop resumes at done.
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SerialError("write to " + path_ + " failed: " + reason());
    }
    done += static_cast<std::size_t>(n);
  }
}

void SerialLine::drain() {
  while (tcdrain(fd_) != 0) {
    if (errno != EINTR) throw SerialError("drain of " + path_ + " failed: " + reason());
  }
}

}  // namespace ptzhost
