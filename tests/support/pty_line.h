// A pseudo-terminal that a program under test opens as its serial line (`path`) while the test
// reads the far end (`master`) itself, so that a byte's arrival is seen as soon as it is written.
#ifndef TESTS_SUPPORT_PTY_LINE_H
#define TESTS_SUPPORT_PTY_LINE_H

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace tools_testing {

using namespace std::chrono_literals;

// A pseudo-terminal: the gateway (or ptzhost) opens `path`; the bench reads `master`.
struct Pty {
  int master = -1;
  std::string path;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    path = ptsname(master);
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    // Held open so that the master never reads as hung up between two programs on the line.
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  int slave = -1;
  // Waits for bytes; the bytes read (empty on time-out).
  std::string read(std::chrono::milliseconds bound) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(bound.count())) <= 0) return "";
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }
  // Reads until the 7 bytes `frame` have come; the time they were complete, or nothing.
  std::optional<std::chrono::steady_clock::time_point> waitFrame(const std::string& frame,
                                                                 std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      pending += read(std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()) +
                      1ms);
      const auto at = pending.find(frame);
      if (at != std::string::npos) {
        pending.erase(0, at + frame.size());
        return std::chrono::steady_clock::now();
      }
    }
    return std::nullopt;
  }
  void drain() {
    while (!read(50ms).empty()) {
    }
    pending.clear();
  }
  std::string pending;
};

}  // namespace tools_testing

#endif
