// Frames found in a raw byte stream the way a camera on a noisy RS-485 bus must find them.
#ifndef TOOLS_CORE_FRAME_STREAM_H
#define TOOLS_CORE_FRAME_STREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/frames.h"

namespace ptztools {

// One thing the parser found in the byte stream.
struct StreamEvent {
  enum class Type {
    Frame,        // a frame with a good checksum
    BadChecksum,  // 7 bytes that start with sync but do not add up
    Stray,        // bytes that belong to no frame (noise, a cut frame)
  };
  Type type = Type::Frame;
  std::vector<uint8_t> bytes;
  DecodedFrame frame;       // Type::Frame only
  uint8_t expectedSum = 0;  // Type::BadChecksum: what bytes 1 to 5 add up to
};

// Finds frames in a byte stream that may be cut anywhere between reads and may carry noise.
//
// Sync is regained on 0xFF. A candidate that fails its checksum is most often a frame that lost
// a byte, so that the next frame's sync sits inside it: when another 0xFF lies inside the
// candidate, the bytes before it are reported as stray and parsing resumes there; otherwise the
// seven bytes are one frame with a corrupted byte and are reported as such. Either way the
// following good frame is found. (Pelco-D cannot be fully unambiguous: 0xFF is also a valid
// address, speed, preset and checksum.)
class FrameStreamParser {
 public:
  using Sink = std::function<void(const StreamEvent&)>;

  // Consumes `count` bytes; calls `sink` for everything that is complete. Bytes of a frame still
  // being received are kept for the next call, and so is a run of stray bytes, which is reported
  // whole when the next frame arrives or at flush(): how the bytes were split into reads does
  // not change what is reported.
  void feed(const uint8_t* data, std::size_t count, const Sink& sink);

  // Reports whatever is held as stray (the line went quiet in the middle of a frame).
  void flush(const Sink& sink);

  // Bytes held back: a frame not yet complete, or stray bytes not yet reported.
  std::size_t pending() const { return buffer_.size() + stray_.size(); }

 private:
  void parse(const Sink& sink);
  void flushStray(const Sink& sink);
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> stray_;
};

}  // namespace ptztools

#endif
