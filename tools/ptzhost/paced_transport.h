// The host's SendFn behind the scenes: writes each frame whole and paces the line.
//
// The module calls SendFn from the host's thread and from its tour thread, possibly at once, and
// as fast as it is called, which can be faster than 2400 bps carries frames. A camera reads a
// frame that is cut by another, or that arrives while it still parses the last one, as noise.
// So frames pass one at a time (a lock), each in one write followed by a drain, and a frame
// starts no sooner than one frame time after the previous one started. The line is left idle
// for one frame time after the last frame too (settle), so that the next program on the line
// does not crowd it either.
#ifndef TOOLS_PTZHOST_PACED_TRANSPORT_H
#define TOOLS_PTZHOST_PACED_TRANSPORT_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/monotonic_clock.h"
#include "common/mutex.h"
#include "ptzhost/serial_line.h"

namespace ptzhost {

struct SentFrame {
  std::vector<uint8_t> bytes;
  ptztools::MonotonicClock::time_point at;  // when the write started
  std::string error;                        // empty when the line took the frame
};

class PacedTransport {
 public:
  // Called for each frame, still in turn (under the lock), so that whatever it prints comes in
  // the order of the wire.
  using Observer = std::function<void(const SentFrame&)>;

  // `minGap` zero turns pacing off (the frames are still serialised).
  PacedTransport(Line& line, std::chrono::nanoseconds minGap, Observer observer);
  // Settles the line.
  ~PacedTransport();
  PacedTransport(const PacedTransport&) = delete;
  PacedTransport& operator=(const PacedTransport&) = delete;

  // Sends one frame; blocks until it has left the wire. Safe from any thread. Line failures are
  // handed to the observer, not thrown: the module cannot do anything about them.
  void send(const uint8_t* frame, std::size_t length);

  // The last frame of all, for the last stop of a process that is being forced to end while
  // another thread may be stuck inside a write: gives up (false) when the line is not free
  // within `wait`. Frames sent after it are dropped, so that nothing (a tour's go-to) can
  // follow it on the line.
  bool sendLast(const uint8_t* frame, std::size_t length, std::chrono::milliseconds wait);

  // Returns once the line has been idle for one frame time (minGap) since the last frame left
  // it; at once when nothing was sent or pacing is off.
  void settle();

  // True once any write or drain failed.
  bool failed() const { return failed_.load(); }

  std::size_t framesSent() const;
  std::vector<uint8_t> lastFrame() const;

 private:
  void sendLocked(const uint8_t* frame, std::size_t length);

  Line& line_;
  const std::chrono::nanoseconds minGap_;
  Observer observer_;
  mutable ptztools::Mutex mutex_;
  bool anySent_ = false;
  ptztools::MonotonicClock::time_point lastWrite_{};    // when the last write() returned
  ptztools::MonotonicClock::time_point lastDrained_{};  // when the last frame had left the wire
  std::size_t count_ = 0;
  std::vector<uint8_t> last_;
  std::atomic<bool> failed_{false};
  bool closed_ = false;  // after sendLast
};

}  // namespace ptzhost

#endif
