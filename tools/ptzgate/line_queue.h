// The frames waiting for one line, and the order in which they go out: the gateway's frame
// source for the core's Line.
//
// One line carries many cameras at one frame time (29 ms) a frame, so what waits decides how
// quickly each camera answers:
// - A move states the whole wanted motion, so a newer move for a camera replaces its move that
//   has not gone out yet: only the latest wish matters, and a client that changes its mind
//   quickly does not fill the line.
// - A stop is never dropped, and it goes before the waiting frames of other cameras: stopping is
//   what must never wait behind someone else's traffic. It replaces its camera's waiting moves
//   and go-tos (a motion that has not gone out needs no stop after it, and would only delay it;
//   a go-to then a stop leaves the camera still, as the stop cancels the travel) and a stop
//   already waiting (one stop says it all).
// - Everything else (set-preset, clear-preset, functions) keeps its order per camera and is
//   never dropped; a camera's such frames before its stop go out before it.
// - Between cameras, frames go out in turn, so one busy camera cannot starve the others.
// Every step is O(1) in the number of cameras: a camera that waits is found by its index.
#ifndef TOOLS_PTZGATE_LINE_QUEUE_H
#define TOOLS_PTZGATE_LINE_QUEUE_H

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "core/frames.h"
#include "core/line.h"

namespace ptzgate {

enum class FrameClass { Move, Stop, Travel, Other };

// What the queue needs to know of a frame.
FrameClass classify(const ptztools::FrameBytes& frame);

struct QueuedFrame {
  std::size_t camera = 0;  // the camera's index on its line
  FrameClass frameClass = FrameClass::Other;
  ptztools::OutFrame out;
};

class LineQueue : public ptztools::FrameSource {
 public:
  // Takes `frame`; the frames it replaces are handed to `replaced` (their sender counts them as
  // done).
  void push(const QueuedFrame& frame,
            const std::function<void(const QueuedFrame&)>& replaced = nullptr);
  // The next frame for the wire, if any.
  std::optional<QueuedFrame> pop();
  std::size_t waiting(std::size_t camera) const;

  bool next(ptztools::OutFrame& frame) override;
  std::size_t waiting() const override { return total_; }
  void clear() override;

 private:
  struct PerCamera {
    std::deque<QueuedFrame> frames;
    std::size_t stops = 0;
    bool inTurn = false;   // in turn_ (perhaps with nothing left: passed over then)
    bool inStops = false;  // in stopsFirst_
  };
  PerCamera& at(std::size_t camera);
  QueuedFrame takeFront(PerCamera& camera);

  std::vector<PerCamera> cameras_;
  std::deque<std::size_t> turn_;        // cameras with frames waiting, in the order they are served
  std::deque<std::size_t> stopsFirst_;  // cameras with a stop waiting, oldest stop first
  std::size_t total_ = 0;
};

}  // namespace ptzgate

#endif
