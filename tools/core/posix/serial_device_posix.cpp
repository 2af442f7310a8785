// The OS layer on POSIX: the serial device.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "core/os.h"
#include "core/posix/os_posix.h"

namespace ptztools {
namespace os {

namespace {

speed_t baudConstant(uint32_t rate) {
  struct Rate {
    uint32_t rate;
    speed_t constant;
  };
  static const Rate kRates[] = {
      {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
  };
  for (const Rate& r : kRates) {
    if (r.rate == rate) return r.constant;
  }
  return B0;
}

tcflag_t dataBitsFlag(uint8_t bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return 0;
  }
}

}  // namespace

// Frames are binary: 0x0A, 0x0D, 0x11 and 0x13 are ordinary data. A line without carrier must
// neither block nor hang up. tcsetattr succeeds when any one of the changes took.
std::string applyLineSettings(int fd, const LineSettings& s) {
  const speed_t speed = baudConstant(s.baudRate);
  const tcflag_t size = dataBitsFlag(s.dataBits);
  if (speed == B0) return "unsupported rate " + std::to_string(s.baudRate);
  if (size == 0) return "unsupported data bits " + std::to_string(s.dataBits);
  if (s.stopBits != 1 && s.stopBits != 2)
    return "unsupported stop bits " + std::to_string(s.stopBits);
  if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O')
    return std::string("unsupported parity '") + s.parity + "'";
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return "not a terminal: " + reason();
  cfmakeraw(&tio);
  const tcflag_t frameBits = CSIZE | PARENB | PARODD | CSTOPB;
  tio.c_cflag &= ~(frameBits | CRTSCTS);
  tio.c_cflag |= size | CLOCAL | CREAD;
  if (s.parity != 'N') tio.c_cflag |= PARENB;
  if (s.parity == 'O') tio.c_cflag |= PARODD;
  if (s.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
    return "setting the rate: " + reason();
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return "applying the settings: " + reason();
  termios applied{};
  if (tcgetattr(fd, &applied) != 0) return "reading the settings back: " + reason();
  if (cfgetospeed(&applied) != speed ||
      (applied.c_cflag & frameBits) != (tio.c_cflag & frameBits) ||
      (applied.c_lflag & (ICANON | ECHO)) != 0 || (applied.c_oflag & OPOST) != 0) {
    return "the device refused " + settingsText(s);
  }
  return "";
}

struct SerialDevice::Saved {
  termios settings{};
  bool exclusive = false;
  std::atomic<bool> restored{false};
};

// Two hosts on one line would interleave their frames, so the device is taken two ways: an
// advisory lock (flock) that every tool takes, root or not, and the tty's exclusive mode
// (TIOCEXCL), which refuses later opens by other programs that are not privileged. Both are
// given back at restore, with the settings the device had at open: a terminal used as the
// device (--device $(tty)) must not stay at 2400 bps raw.
SerialDevice::SerialDevice(const std::string& path, const LineSettings& settings) {
  // Non-blocking: a port without carrier would block the open, and a FIFO would too; the loop
  // writes without blocking anyway.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const std::string busy = "device busy: " + path + " is in use by another program";
  if (fd < 0) {
    error_ = errno == EBUSY ? busy : "cannot open " + path + ": " + reason();
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error_ = errno == EWOULDBLOCK ? busy : "cannot lock " + path + ": " + reason();
    ::close(fd);
    return;
  }
  saved_ = new Saved;
  if (tcgetattr(fd, &saved_->settings) != 0) {
    error_ = "cannot configure " + path + ": not a terminal: " + reason();
    ::close(fd);
    return;
  }
  if (ioctl(fd, TIOCEXCL) == 0) saved_->exclusive = true;
  handle_ = fd;
  const std::string problem = applyLineSettings(fd, settings);
  if (!problem.empty()) {
    restore();
    ::close(fd);
    handle_ = -1;
    error_ = "cannot configure " + path + ": " + problem;
    return;
  }
  // Whatever an earlier user left in the buffers is not ours to send.
  tcflush(fd, TCIOFLUSH);
}

SerialDevice::~SerialDevice() {
  restore();
  delete saved_;
}

std::size_t SerialDevice::outputQueued() const {
  int queued = 0;
  if (handle_ < 0 || ioctl(static_cast<int>(handle_), TIOCOUTQ, &queued) != 0) return 0;
  return queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void SerialDevice::flushOutput() const {
  if (handle_ >= 0) tcflush(static_cast<int>(handle_), TCOFLUSH);
}

bool SerialDevice::hungUp() const {
  if (handle_ < 0) return false;
  // A hung-up tty reports POLLHUP whatever was asked for (the modem lines are ignored, so a
  // carrier's drop is none).
  pollfd watched{static_cast<int>(handle_), 0, 0};
  return poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool SerialDevice::writeLast(const uint8_t* bytes, std::size_t count,
                             std::chrono::milliseconds bound) {
  if (handle_ < 0 || saved_ == nullptr) return false;
  // The loop's descriptor now names /dev/null: a write it has pending, or starts before the
  // process ends, cannot follow the stop on the line.
  const int fd = dup(static_cast<int>(handle_));
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (null >= 0) {
    dup2(null, static_cast<int>(handle_));
    ::close(null);
  }
  tcflush(fd, TCOFLUSH);
  bool resumed = false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (n < 0 && errno == EAGAIN && !resumed) {
      resumed = true;
      tcflow(fd, TCOON);
      continue;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd out{fd, POLLOUT, 0};
    poll(&out, 1, static_cast<int>(left.count()));
  }
  if (!saved_->restored.exchange(true)) {
    tcsetattr(fd, TCSANOW, &saved_->settings);
    if (saved_->exclusive) ioctl(fd, TIOCNXCL);
  }
  ::close(fd);
  return done == count;
}

void SerialDevice::restore() {
  if (saved_ == nullptr || handle_ < 0 || saved_->restored.exchange(true)) return;
  const int fd = static_cast<int>(handle_);
  // A line that went away takes neither; there is nothing left to give back then.
  tcsetattr(fd, TCSANOW, &saved_->settings);
  if (saved_->exclusive) ioctl(fd, TIOCNXCL);
}

}  // namespace os
}  // namespace ptztools
