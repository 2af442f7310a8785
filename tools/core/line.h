// The line to the cameras: a serial device opened for this program alone at the module's
// settings (and given back as it was), written one whole frame at a time, paced, and left idle
// at the end. Or a dry run, which takes every frame and writes nothing.
//
// A camera reads a frame that is cut by another, or that arrives while it still parses the
// last one, as noise. So frames go out one at a time, each in one write, one frame time apart
// on a schedule of absolute deadlines (see frameDue), and not while the device still holds an
// earlier frame (a line that holds off by flow control queues nothing behind it). The line is
// left idle for one frame time after the last frame, so that the next program on the line does
// not crowd it.
//
// The line pulls its next frame from a FrameSource when it is free to write: ptzhost's is a
// plain FIFO, another tool may plug in a policy of its own (a newer move replacing a waiting
// one, stops ahead). Everything here runs on the loop's thread.
#ifndef TOOLS_CORE_LINE_H
#define TOOLS_CORE_LINE_H

#include <boost/asio/serial_port.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PelcoD_Brastok.h"
#include "core/core.h"
#include "core/frames.h"
#include "core/os.h"
#include "pelcod_wire.h"

namespace ptztools {

// The module's settings in the tools' terms.
LineSettings lineSettings(const CommParam& param);

// The time `bytes` characters take on the wire: a start bit, the data bits, the parity bit if
// any and the stop bits each, at the line's rate; rounded up, so that pacing by it never runs
// ahead of the line. A frame at the default settings takes PELCOD_FRAME_TIME_US.
std::chrono::nanoseconds wireTime(const LineSettings& settings, std::size_t bytes);

// How late a frame may be made up for: a frame written late (the loop was busy) moves the
// schedule only by what it was late beyond this, so that the next frame keeps its deadline and
// the line keeps its rate. A quarter of a frame time (two characters at 2400 8N1) covers the
// loop's usual lag; it also bounds what of the previous frame the device may still hold when the
// next is written, so a stop never waits behind more than that and one frame it could not have
// replaced.
constexpr int kCatchUpDivisor = 4;

// The deadline a frame written at `now` is counted from: the previous frame's deadline plus one
// `gap`, or no earlier than `now` less the catch-up bound; `now` itself when the line was idle
// at that deadline (`fresh`). The next frame is due one `gap` after it.
Clock::time_point frameDue(Clock::time_point previousDue, Clock::time_point now,
                           std::chrono::nanoseconds gap, bool fresh);

// A frame on its way: the bytes, and who sent it (the line does not look at it).
struct OutFrame {
  FrameBytes bytes{};
  void* sender = nullptr;  // e.g. the Camera of session.h
  uint64_t serial = 0;     // the sender's own count
};

// Where the line takes its frames from.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame to write, taken out of the source; false when none waits.
  virtual bool next(OutFrame& frame) = 0;
  // Frames waiting.
  virtual std::size_t waiting() const = 0;
  // Drops every waiting frame (a shutdown that ends with its own stop).
  virtual void clear() = 0;
};

// First in, first out.
class FifoSource : public FrameSource {
 public:
  void push(const OutFrame& frame) { frames_.push_back(frame); }
  bool next(OutFrame& frame) override;
  std::size_t waiting() const override { return frames_.size(); }
  void clear() override { frames_.clear(); }

 private:
  std::deque<OutFrame> frames_;
};

// A frame the line took, for the observer.
struct Written {
  OutFrame frame;
  Clock::time_point at;  // when its write started
  std::string error;     // empty when the line took the frame
};

class Line {
 public:
  // Called on the loop for each frame once its write is done, in the order of the wire.
  using Observer = std::function<void(const Written&)>;

  // A dry run: frames are taken as fast as they come, one at a time, and written nowhere.
  Line(asio::io_context& io, FrameSource& source, Observer observer);
  // Opens `path` with `settings`. On failure ok() is false and error() says why ("device busy:
  // ...", "cannot open ...", "cannot configure ..."); nothing blocks, whatever `path` is.
  Line(asio::io_context& io, const std::string& path, const LineSettings& settings,
       FrameSource& source, Observer observer);
  // Gives the device back as it was and closes it.
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool dryRun() const { return device_ == nullptr; }
  const std::string& path() const { return path_; }
  // One frame's time at the line's settings, and the least time between two frames (zero for a
  // dry run, which has no line to protect).
  std::chrono::nanoseconds frameTime() const { return frameTime_; }
  std::chrono::nanoseconds gap() const { return gap_; }

  // The source has frames: they are written as the line gets free.
  void wake();
  // True when nothing is being written and the source was empty at the last look.
  bool idle() const { return !busy_ && !timed_ && source_.waiting() == 0; }
  // Runs `done` once the line is idle (at once, posted, when it is already).
  void whenIdle(std::function<void()> done);
  // Runs `done` once the line has been quiet for one frame time since the last frame left the
  // device; at once when nothing was written or for a dry run.
  void settle(std::function<void()> done);

  // For a bounded shutdown: drops what the source holds and what the device holds unsent, and
  // cancels a write the device has not taken. The next wake() starts afresh.
  void discardQueued();

  // The last frame of all, from any thread (a forced exit, while the loop may be stuck): the
  // device's unsent bytes are dropped and `frame` written in their place, waiting at most
  // `bound`. Nothing follows it. False when it could not be written.
  bool writeLast(const FrameBytes& frame, std::chrono::milliseconds bound);
  // Gives the device its settings back; from any thread, the first call does it.
  void restore();

  // True once any write failed.
  bool failed() const { return failed_; }
  // True once the device went away, seen without writing (SerialDevice::hungUp); never for a
  // dry run.
  bool hungUp() const;
  std::size_t framesWritten() const { return count_; }

 private:
  void pump();
  void waitUntil(Clock::time_point due);
  void wrote(const OutFrame& frame, Clock::time_point at, const std::string& error);
  void callIdle();
  void settleCheck();

  asio::io_context& io_;
  FrameSource& source_;
  Observer observer_;
  std::string path_;
  std::string error_;
  std::unique_ptr<os::SerialDevice> device_;
  asio::serial_port port_;
  Timer timer_;
  std::chrono::nanoseconds frameTime_{0};
  std::chrono::nanoseconds gap_{0};
  bool busy_ = false;   // a write in progress
  bool timed_ = false;  // the timer waits for the next frame's deadline
  bool anyWritten_ = false;
  bool empty_ = true;            // the source was empty at the last look
  bool fresh_ = true;            // the waiting frame came after its deadline
  Clock::time_point due_{};      // the deadline the last frame was counted from
  Clock::time_point started_{};  // when the last write began
  std::chrono::nanoseconds charTime_{0};
  Clock::time_point lastWrite_{};  // when the last write completed
  unsigned epoch_ = 0;             // a discarded write's completion is told apart by it
  bool failed_ = false;
  std::size_t count_ = 0;
  std::vector<std::function<void()>> idleWaiters_;
  std::function<void()> settled_;
  FrameBytes writing_{};
};

}  // namespace ptztools

#endif
