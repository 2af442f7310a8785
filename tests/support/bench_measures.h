// What the gateway benchmarks measure with: a pseudo-terminal whose far end the benchmark reads
// itself (so that a byte's arrival is seen as soon as it is written), medians, and a process's
// processor time and memory from /proc.
#ifndef TESTS_BENCH_MEASURES_H
#define TESTS_BENCH_MEASURES_H

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

using namespace std::chrono_literals;
using BenchClock = std::chrono::steady_clock;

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
  std::optional<BenchClock::time_point> waitFrame(const std::string& frame,
                                                  std::chrono::milliseconds bound) {
    const auto deadline = BenchClock::now() + bound;
    while (BenchClock::now() < deadline) {
      pending +=
          read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now()) +
               1ms);
      const auto at = pending.find(frame);
      if (at != std::string::npos) {
        pending.erase(0, at + frame.size());
        return BenchClock::now();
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// /proc/PID/stat's user and system time, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream in(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

}  // namespace testing_support

#endif
