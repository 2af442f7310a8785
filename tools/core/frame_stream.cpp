/*
 * Cuts a raw byte stream into good frames, seven-byte runs with a wrong sum, and stray bytes. New
 * bytes join buffer_, which parse() consumes from the front, moving what cannot begin a frame to
 * stray_. That run is reported before the next frame or bad-checksum event, so events keep the
 * stream's order. The sink must not call feed() or flush() on the same parser, because parse() is
 * still indexing buffer_.
 */
#include "core/frame_stream.h"

namespace ptztools {

void FrameStreamParser::feed(const uint8_t* data, std::size_t count, const Sink& sink) {
  buffer_.insert(buffer_.end(), data, data + count);
  parse(sink);
}

void FrameStreamParser::flush(const Sink& sink) {
  // stray_ holds the older bytes, so the unfinished frame goes after them.
  stray_.insert(stray_.end(), buffer_.begin(), buffer_.end());
  buffer_.clear();
  flushStray(sink);
}

void FrameStreamParser::flushStray(const Sink& sink) {
  if (stray_.empty()) return;
  StreamEvent event;
  event.type = StreamEvent::Type::Stray;
  event.bytes.swap(stray_);
  sink(event);
}

void FrameStreamParser::parse(const Sink& sink) {
  const std::size_t n = buffer_.size();
  std::size_t pos = 0;
  while (pos < n) {
    if (buffer_[pos] != PELCOD_SYNC) {
      // Nothing but a sync byte can start a frame, whatever comes later.
      stray_.push_back(buffer_[pos++]);
      continue;
    }
    if (n - pos < PELCOD_FRAME_LENGTH) break;  // the rest of this candidate is still on the line

    FrameBytes candidate;
    for (std::size_t i = 0; i < PELCOD_FRAME_LENGTH; ++i) candidate[i] = buffer_[pos + i];
    const uint8_t sum = pelcod_checksum(candidate.data());
    if (sum == candidate[PELCOD_BYTE_CHECKSUM]) {
      flushStray(sink);
      StreamEvent event;
      event.type = StreamEvent::Type::Frame;
      event.bytes.assign(candidate.begin(), candidate.end());
      event.frame = decodeFrame(candidate);
      sink(event);
      pos += PELCOD_FRAME_LENGTH;
      continue;
    }
    // Starting past the candidate's own sync makes pos advance. FF 01 00 04 FF 01 00 gives next =
    // 4: four bytes turn stray and the second FF starts the next candidate.
    std::size_t next = 1;
    while (next < PELCOD_FRAME_LENGTH && candidate[next] != PELCOD_SYNC) ++next;
    if (next < PELCOD_FRAME_LENGTH) {
      // A cut frame: resynchronise on the sync byte inside it.
      stray_.insert(stray_.end(), candidate.begin(), candidate.begin() + next);
      pos += next;
      continue;
    }
    flushStray(sink);
    StreamEvent event;
    event.type = StreamEvent::Type::BadChecksum;
    event.bytes.assign(candidate.begin(), candidate.end());
    event.expectedSum = sum;
    sink(event);
    pos += PELCOD_FRAME_LENGTH;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace ptztools
