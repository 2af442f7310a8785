#include "ptzhost/paced_transport.h"

#include <thread>

namespace ptzhost {

PacedTransport::PacedTransport(Line& line, std::chrono::nanoseconds minGap, Observer observer)
    : line_(line), minGap_(minGap), observer_(std::move(observer)) {}

void PacedTransport::send(const uint8_t* frame, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (anySent_ && minGap_.count() > 0) {
    // steady_clock: a wall clock step must neither bunch frames up nor stall the line.
    std::this_thread::sleep_until(lastStart_ + minGap_);
  }
  SentFrame sent;
  sent.bytes.assign(frame, frame + length);
  sent.at = std::chrono::steady_clock::now();
  try {
    line_.write(frame, length);
    line_.drain();
  } catch (const SerialError& e) {
    sent.error = e.what();
  }
  anySent_ = true;
  lastStart_ = sent.at;
  ++count_;
  last_ = sent.bytes;
  if (observer_) observer_(sent);
}

std::size_t PacedTransport::framesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

std::vector<uint8_t> PacedTransport::lastFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

}  // namespace ptzhost
