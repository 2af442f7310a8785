// The host's SendFn behind the scenes: writes each frame whole and paces the line.
//
// The module calls SendFn from the host's thread and from its tour thread, possibly at once, and
// as fast as it is called, which can be faster than 2400 bps carries frames. A camera reads a
// frame that is cut by another, or that arrives while it still parses the last one, as noise.
// So frames pass one at a time (a lock), each in one write followed by a drain, and a frame
// starts no sooner than one frame time after the previous one started.
#ifndef TOOLS_PTZHOST_PACED_TRANSPORT_H
#define TOOLS_PTZHOST_PACED_TRANSPORT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ptzhost/serial_line.h"

namespace ptzhost {

struct SentFrame {
  std::vector<uint8_t> bytes;
  std::chrono::steady_clock::time_point at;  // when the write started
  std::string error;                         // empty when the line took the frame
};

class PacedTransport {
 public:
  // Called for each frame, still in turn (under the lock), so that whatever it prints comes in
  // the order of the wire.
  using Observer = std::function<void(const SentFrame&)>;

  // `minGap` zero turns pacing off (the frames are still serialised).
  PacedTransport(Line& line, std::chrono::nanoseconds minGap, Observer observer);

  // Sends one frame; blocks until it has left the wire. Safe from any thread. Line failures are
  // handed to the observer, not thrown: the module cannot do anything about them.
  void send(const uint8_t* frame, std::size_t length);

  std::size_t framesSent() const;
  std::vector<uint8_t> lastFrame() const;

 private:
  Line& line_;
  const std::chrono::nanoseconds minGap_;
  Observer observer_;
  mutable std::mutex mutex_;
  bool anySent_ = false;
  std::chrono::steady_clock::time_point lastWrite_{};  // when the last write() returned
  std::size_t count_ = 0;
  std::vector<uint8_t> last_;
};

}  // namespace ptzhost

#endif
