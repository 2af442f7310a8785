#include "ptzhost/paced_transport.h"

#include <mutex>
#include <thread>

namespace ptzhost {

PacedTransport::PacedTransport(Line& line, std::chrono::nanoseconds minGap, Observer observer)
    : line_(line), minGap_(minGap), observer_(std::move(observer)) {}

PacedTransport::~PacedTransport() { settle(); }

void PacedTransport::send(const uint8_t* frame, std::size_t length) {
  std::lock_guard<ptztools::Mutex> lock(mutex_);
  sendLocked(frame, length);
}

bool PacedTransport::sendLast(const uint8_t* frame, std::size_t length,
                              std::chrono::milliseconds wait) {
  // Polled rather than a timed lock: this runs once, at the very end, and a plain mutex is
  // what every other path and the sanitizers know.
  const auto deadline = ptztools::MonotonicClock::now() + wait;
  std::unique_lock<ptztools::Mutex> lock(mutex_, std::defer_lock);
  while (!lock.try_lock()) {
    if (ptztools::MonotonicClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sendLocked(frame, length);
  closed_ = true;
  return true;
}

void PacedTransport::sendLocked(const uint8_t* frame, std::size_t length) {
  if (closed_) return;
  if (anySent_ && minGap_.count() > 0) {
    // A monotonic clock: a wall clock step must neither bunch frames up nor stall the line.
    ptztools::sleepUntil(lastWrite_ + minGap_);
  }
  SentFrame sent;
  sent.bytes.assign(frame, frame + length);
  sent.at = ptztools::MonotonicClock::now();
  // The next frame is timed from the moment this write returned, which is no earlier than the
  // moment the line took the first byte: measured from a stamp taken before the call, the gap
  // could come out shorter by the time the call took to start.
  auto written = sent.at;
  try {
    line_.write(frame, length);
    written = ptztools::MonotonicClock::now();
    line_.drain();
  } catch (const SerialError& e) {
    sent.error = e.what();
    written = ptztools::MonotonicClock::now();
    failed_.store(true);
  }
  anySent_ = true;
  lastWrite_ = written;
  lastDrained_ = ptztools::MonotonicClock::now();
  ++count_;
  last_ = sent.bytes;
  if (observer_) observer_(sent);
}

void PacedTransport::settle() {
  std::lock_guard<ptztools::Mutex> lock(mutex_);
  if (anySent_ && minGap_.count() > 0) ptztools::sleepUntil(lastDrained_ + minGap_);
}

std::size_t PacedTransport::framesSent() const {
  std::lock_guard<ptztools::Mutex> lock(mutex_);
  return count_;
}

std::vector<uint8_t> PacedTransport::lastFrame() const {
  std::lock_guard<ptztools::Mutex> lock(mutex_);
  return last_;
}

}  // namespace ptzhost
