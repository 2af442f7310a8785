#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "common/tty_settings.h"
#include "ptzhost/serial_line.h"

namespace ptzhost {
namespace {

std::string reason() { return strerror(errno); }

// A tty opened and configured from the module's line settings.
class TtyLine : public Line {
 public:
  TtyLine(const std::string& path, const ptztools::LineSettings& settings) : path_(path) {
    // O_NONBLOCK only for the open itself: a port without carrier would otherwise block here.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw SerialError("cannot open " + path + ": " + reason());
    std::string problem = ptztools::applyLineSettings(fd_, settings);
    if (problem.empty()) {
      const int flags = fcntl(fd_, F_GETFL);
      if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
        problem = "setting blocking mode: " + reason();
    }
    if (!problem.empty()) {
      ::close(fd_);
      throw SerialError("cannot configure " + path + ": " + problem);
    }
    // Whatever an earlier user left in the buffers is not ours to send.
    tcflush(fd_, TCIOFLUSH);
  }
  ~TtyLine() override { ::close(fd_); }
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

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

std::unique_ptr<Line> openSerialLine(const std::string& path,
                                     const ptztools::LineSettings& settings) {
  return std::make_unique<TtyLine>(path, settings);
}

}  // namespace ptzhost
