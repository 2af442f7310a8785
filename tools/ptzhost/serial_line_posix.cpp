#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "common/tty_settings.h"
#include "ptzhost/serial_line.h"

namespace ptzhost {
namespace {

std::string reason() { return strerror(errno); }

SerialError busy(const std::string& path) {
  return SerialError("device busy: " + path + " is in use by another program");
}

// A tty opened for this program alone and configured from the module's line settings.
//
// Two hosts on one line would interleave their frames, so the device is taken two ways: an
// advisory lock (flock) that every ptzhost takes, root or not, and the tty's exclusive mode
// (TIOCEXCL), which refuses later opens by other programs that are not privileged. Both are
// given back at restore, with the settings the device had at open: a terminal used as the
// device (--device $(tty)) must not stay at 2400 bps raw.
class TtyLine : public Line {
 public:
  TtyLine(const std::string& path, const ptztools::LineSettings& settings) : path_(path) {
    // O_NONBLOCK only for the open itself: a port without carrier would otherwise block here.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      if (errno == EBUSY) throw busy(path);
      throw SerialError("cannot open " + path + ": " + reason());
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const bool taken = errno == EWOULDBLOCK;
      const std::string why = reason();
      ::close(fd_);
      if (taken) throw busy(path);
      throw SerialError("cannot lock " + path + ": " + why);
    }
    if (tcgetattr(fd_, &saved_) != 0) {
      const std::string why = reason();
      ::close(fd_);
      throw SerialError("cannot configure " + path + ": not a terminal: " + why);
    }
    if (ioctl(fd_, TIOCEXCL) == 0) exclusive_ = true;
    std::string problem = ptztools::applyLineSettings(fd_, settings);
    if (problem.empty()) {
      const int flags = fcntl(fd_, F_GETFL);
      if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
        problem = "setting blocking mode: " + reason();
    }
    if (!problem.empty()) {
      restore();
      ::close(fd_);
      throw SerialError("cannot configure " + path + ": " + problem);
    }
    // Whatever an earlier user left in the buffers is not ours to send.
    tcflush(fd_, TCIOFLUSH);
  }

  ~TtyLine() override {
    restore();
    ::close(fd_);  // and with it the lock
  }
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  void write(const uint8_t* bytes, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd_, bytes + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SerialError("write to " + path_ + " failed: " + reason());
      }
      done += static_cast<std::size_t>(n);
    }
  }

  void drain() override {
    while (tcdrain(fd_) != 0) {
      if (errno != EINTR) throw SerialError("drain of " + path_ + " failed: " + reason());
    }
  }

  void restore() override {
    if (restored_.exchange(true)) return;
    // A line that went away takes neither; there is nothing left to give back then.
    tcsetattr(fd_, TCSANOW, &saved_);
    if (exclusive_) ioctl(fd_, TIOCNXCL);
  }

 private:
  int fd_ = -1;
  std::string path_;
  termios saved_{};
  bool exclusive_ = false;
  std::atomic<bool> restored_{false};
};

}  // namespace

std::unique_ptr<Line> openSerialLine(const std::string& path,
                                     const ptztools::LineSettings& settings) {
  return std::make_unique<TtyLine>(path, settings);
}

}  // namespace ptzhost
