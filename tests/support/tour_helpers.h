// What the tour tests and the tour benchmark share: tour requests as the host builds them, the
// preset a frame commands, a gate that holds the sending thread inside SendFn the way a stuck
// serial line does, and a look at how many threads the process runs.
#ifndef TESTS_SUPPORT_TOUR_HELPERS_H
#define TESTS_SUPPORT_TOUR_HELPERS_H

#include <dirent.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "PelcoD_Brastok.h"
#include "recording_transport.h"

namespace tour {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A request as the host lays it out: the count, then four bytes per stop.
inline std::vector<uint8_t> request(std::initializer_list<TourEntry> stops) {
  std::vector<uint8_t> bytes(PTZ_TOUR_REQUEST_SIZE(stops.size()));
  bytes[0] = static_cast<uint8_t>(stops.size());
  if (stops.size() != 0) memcpy(&bytes[1], stops.begin(), stops.size() * sizeof(TourEntry));
  return bytes;
}

inline int32_t startTour(PtzDrv* drv, std::vector<uint8_t>& req) {
  return drv->Control(PTZ_START_TOUR, req.data(), 0);
}

inline int32_t stopTour(PtzDrv* drv) { return drv->Control(PTZ_STOP_TOUR, nullptr, 0); }

// The preset a go-to-preset frame commands; -1 for any other frame.
inline int presetOf(const testing_support::SentFrame& f) {
  return f.bytes[2] == 0x00 && f.bytes[3] == 0x07 && f.bytes[4] == 0x00 ? f.bytes[5] : -1;
}

inline std::vector<int> presets(const std::vector<testing_support::SentFrame>& frames) {
  std::vector<int> out;
  for (const auto& f : frames) out.push_back(presetOf(f));
  return out;
}

// The handle the host sees through GetParamPtr(2), read as the header tells a host to: with an
// atomic load, since a tour may be started or stopped on another thread meanwhile.
inline void* tourHandle(PtzDrv* drv) {
  return __atomic_load_n(static_cast<void* const*>(drv->GetParamPtr(PTZ_PARAM_TOUR_THREAD, 0)),
                         __ATOMIC_ACQUIRE);
}

inline double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Threads of this process, as the kernel lists them. A tour thread that is still alive, even one
// that only finishes a stuck SendFn, shows up here.
inline size_t threadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

// The count before a test starts a tour. Some runtimes (ThreadSanitizer's) start a helper thread
// of their own with the first thread the program creates; one short-lived thread gets that done
// so that it does not show up as a tour thread.
inline size_t settledThreadCount() {
  std::thread([] {}).join();
  return threadCount();
}

// Polls until the process runs `n` threads; false when `bound` passes first.
inline bool waitForThreadCount(size_t n, milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + bound;
  while (threadCount() != n) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Holds the thread that sends frame number `blockAt` (counted from 0 across all senders) inside
// SendFn until the test opens the gate or `holdFor` passes, like a host whose line write hangs.
// Shared with the hook by a shared_ptr, so a thread still inside it never outlives it.
class Gate {
 public:
  Gate(size_t blockAt, milliseconds holdFor) : blockAt_(blockAt), holdFor_(holdFor) {}

  // The hook body; runs on the sending thread.
  void onFrame() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (calls_++ != blockAt_) return;
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, holdFor_, [&] { return open_; });
    left_ = true;
    changed_.notify_all();
  }

  bool waitEntered(milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return entered_; });
  }
  // True once the held thread has left the gate (it is on its way out of SendFn).
  bool waitLeft(milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return left_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }

 private:
  const size_t blockAt_;
  const milliseconds holdFor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t calls_ = 0;
  bool entered_ = false;
  bool open_ = false;
  bool left_ = false;
};

}  // namespace tour

#endif
