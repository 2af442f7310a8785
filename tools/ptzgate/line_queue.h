// The frames waiting for one line, and the order in which they go out.
//
// One line carries many cameras at one frame time (29 ms) a frame, so what waits decides how
// quickly each camera answers:
// - A move states the whole wanted motion, so a newer move for a camera replaces its move that
//   has not gone out yet: only the latest wish matters, and a client that changes its mind
//   quickly does not fill the line.
// - A stop is never dropped, and it goes before the waiting frames of other cameras: stopping is
//   what must never wait behind someone else's traffic.
// - Everything else (go-to, set-preset, speed, functions) keeps its order per camera and is
//   never dropped.
// - Between cameras, frames go out in turn, so one busy camera cannot starve the others.
// Not thread-safe: the line guards it.
#ifndef TOOLS_PTZGATE_LINE_QUEUE_H
#define TOOLS_PTZGATE_LINE_QUEUE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

#include "pelcod_wire.h"
#include "ptzgate/host_adapter.h"

namespace ptzgate {

using Frame = std::array<uint8_t, PELCOD_FRAME_LENGTH>;

struct QueuedFrame {
  std::size_t camera = 0;  // the camera's index on its line
  FrameClass frameClass = FrameClass::Other;
  Frame bytes{};
};

class LineQueue {
 public:
  void push(const QueuedFrame& frame);
  // The next frame for the wire, if any.
  std::optional<QueuedFrame> pop();
  std::size_t size() const { return total_; }
  std::size_t waiting(std::size_t camera) const;
  // Everything waiting is given up (the line is gone); returns how many frames that was.
  std::size_t clear();

 private:
  struct PerCamera {
    std::deque<QueuedFrame> frames;
    std::size_t stops = 0;
  };
  QueuedFrame take(std::size_t camera);

  std::unordered_map<std::size_t, PerCamera> cameras_;
  std::deque<std::size_t> turn_;        // cameras with frames waiting, in the order they are served
  std::deque<std::size_t> stopsFirst_;  // cameras with a stop waiting, oldest stop first
  std::size_t total_ = 0;
};

}  // namespace ptzgate

#endif
