#include "core/line.h"

#include <boost/asio/write.hpp>
#include <type_traits>

#include "core/os.h"

namespace ptztools {

using namespace std::chrono_literals;

namespace {

// The OS layer's handle as Asio's type: a descriptor on POSIX, a HANDLE on Windows.
template <typename Handle>
Handle nativeHandle(intptr_t handle) {
  // Only the branch that fits is instantiated; the integer cast would not compile for a pointer
  // type.
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(handle);
  } else {
    return static_cast<Handle>(handle);
  }
}

}  // namespace

LineSettings lineSettings(const CommParam& s) {
  LineSettings settings;
  settings.baudRate = s.baudRate;
  settings.dataBits = s.dataBits;
  settings.parity = s.parity;
  settings.stopBits = s.stopBits;
  return settings;
}

// For example "2400 8N1".
std::string settingsText(const LineSettings& s) {
  return std::to_string(s.baudRate) + " " + std::to_string(s.dataBits) + s.parity +
         std::to_string(s.stopBits);
}

std::chrono::nanoseconds wireTime(const LineSettings& s, std::size_t bytes) {
  if (s.baudRate == 0) return std::chrono::nanoseconds(0);
  // At 2400 8N1 a character is 1+8+0+1 = 10 bits, so 7 characters are 70 bits, or 29,166,667 ns
  // after rounding up. The zero rate is returned above because it would divide by zero here.
  const uint64_t bitsPerByte = 1u + s.dataBits + (s.parity == 'N' ? 0u : 1u) + s.stopBits;
  const uint64_t bits = bitsPerByte * bytes;
  const uint64_t rate = s.baudRate;
  return std::chrono::nanoseconds((bits * 1000000000ull + rate - 1) / rate);
}

static_assert(PELCOD_FRAME_TIME_US == 29167, "7 characters of 10 bits at 2400 bps");

Clock::time_point frameDue(Clock::time_point previousDue, Clock::time_point now,
                           std::chrono::nanoseconds gap, bool fresh) {
  if (fresh) return now;
  const Clock::time_point scheduled = previousDue + gap;
  const Clock::time_point latest = now - gap / kCatchUpDivisor;
  return scheduled < latest ? latest : scheduled;
}

bool FifoSource::next(OutFrame& frame) {
  if (frames_.empty()) return false;
  frame = frames_.front();
  frames_.pop_front();
  return true;
}

Line::Line(asio::io_context& io, FrameSource& source, Observer observer)
    : io_(io), source_(source), observer_(std::move(observer)), port_(io), timer_(io) {
  frameTime_ = wireTime(LineSettings{}, PELCOD_FRAME_LENGTH);
}

Line::Line(asio::io_context& io, const std::string& path, const LineSettings& settings,
           FrameSource& source, Observer observer)
    : io_(io), source_(source), observer_(std::move(observer)), path_(path), port_(io), timer_(io) {
  frameTime_ = wireTime(settings, PELCOD_FRAME_LENGTH);
  charTime_ = wireTime(settings, 1);
  gap_ = frameTime_;
  device_ = std::make_unique<os::SerialDevice>(path, settings);
  if (!device_->ok()) {
    error_ = device_->error();
    return;
  }
  boost::system::error_code error;
  port_.assign(nativeHandle<asio::serial_port::native_handle_type>(device_->handle()), error);
  if (error) error_ = "cannot open " + path + ": " + error.message();
}

Line::~Line() {
  // The settings go back while the handle is still open.
  if (device_) device_->restore();
  boost::system::error_code ignored;
  port_.close(ignored);  // and with it the lock, for the next tool
}

void Line::wake() {
  if (!busy_ && !timed_) pump();
}

// Each frame is written when it is due, one frame time after the previous frame's deadline: an
// absolute schedule, so that the time the loop takes to see a timer does not add to every gap.
// One timer waits for the next deadline; it is armed as a write begins, so a busy line takes one
// pass of the loop per frame.
void Line::pump() {
  for (;;) {
    if (busy_ || timed_) return;
    const Clock::time_point now = Clock::now();
    const Clock::time_point nextDue = due_ + gap_;
    if (source_.waiting() == 0) {
      empty_ = true;
      break;
    }
    if (empty_) {
      // A frame that comes after its deadline found the line idle: it starts the schedule afresh.
      empty_ = false;
      fresh_ = !anyWritten_ || now > nextDue;
    }
    if (anyWritten_ && gap_.count() > 0) {
      if (now < nextDue) {
        waitUntil(nextDue);
        return;
      }
      // The device holds more than the previous frame can still have unsent: flow control
      // holds the line off, and the next frame waits.
      const auto unsent = started_ + frameTime_ - now;
      const std::size_t allowed =
          unsent.count() > 0 ? static_cast<std::size_t>((unsent + charTime_ - 1ns) / charTime_) : 0;
      if (device_ && device_->outputQueued() > allowed) {
        waitUntil(now + gap_);
        return;
      }
    }
    OutFrame frame;
    if (!source_.next(frame)) break;
    due_ = frameDue(due_, now, gap_, fresh_);
    fresh_ = false;
    if (!device_) {
      wrote(frame, now, "");
      continue;
    }
    busy_ = true;
    started_ = now;
    writing_ = frame.bytes;
    const unsigned epoch = epoch_;
    asio::async_write(
        port_, asio::buffer(writing_),
        [this, frame, now, epoch](const boost::system::error_code& error, std::size_t) {
          if (epoch != epoch_) return;
          busy_ = false;
          wrote(frame, now, error ? "write to " + path_ + " failed: " + error.message() : "");
          pump();
        });
    // The next frame's deadline is known now: its timer runs while this one is written.
    if (source_.waiting() > 0) waitUntil(due_ + gap_);
    return;
  }
  if (!busy_ && !timed_ && source_.waiting() == 0) callIdle();
}

void Line::waitUntil(Clock::time_point due) {
  timed_ = true;
  timer_.expires_at(due);
  const unsigned epoch = epoch_;
  timer_.async_wait([this, epoch](const boost::system::error_code& error) {
    if (error || epoch != epoch_) return;
    timed_ = false;
    pump();
  });
}

void Line::wrote(const OutFrame& frame, Clock::time_point at, const std::string& error) {
  // The line's quiet time at the end counts from the moment this write returned.
  lastWrite_ = Clock::now();
  // A failed write is timed and counted like a good one, so pacing also holds after an error.
  anyWritten_ = true;
  ++count_;
  if (!error.empty()) failed_ = true;
  if (observer_) observer_(Written{frame, at, error});
}

void Line::callIdle() {
  std::vector<std::function<void()>> waiters;
  // The list is emptied first, so each waiter runs once, and posting keeps them from running
  // inside pump.
  waiters.swap(idleWaiters_);
  for (auto& done : waiters) asio::post(io_, std::move(done));
}

void Line::whenIdle(std::function<void()> done) {
  idleWaiters_.push_back(std::move(done));
  if (idle()) callIdle();
}

void Line::settle(std::function<void()> done) {
  if (!anyWritten_ || gap_.count() == 0) {
    asio::post(io_, std::move(done));
    return;
  }
  settled_ = std::move(done);
  // The last frame takes one frame time on the wire, then the line stays quiet for one more.
  timer_.expires_at(lastWrite_ + gap_);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) settleCheck();
  });
}

void Line::settleCheck() {
  // A device that still holds bytes is asked again a frame time later.
  const bool held = device_ && device_->outputQueued() > 0;
  timer_.expires_after(gap_);
  timer_.async_wait([this, held](const boost::system::error_code& error) {
    if (error) return;
    if (held) {
      settleCheck();
      return;
    }
    std::function<void()> done;
    // Taken out before the call, so that done may itself call settle.
    done.swap(settled_);
    if (done) done();
  });
}

void Line::discardQueued() {
  source_.clear();
  ++epoch_;
  busy_ = false;
  timed_ = false;
  empty_ = true;
  timer_.cancel();
  if (device_) {
    boost::system::error_code ignored;
    port_.cancel(ignored);
    device_->flushOutput();
  }
}

bool Line::writeLast(const FrameBytes& frame, std::chrono::milliseconds bound) {
  // A dry run has nothing to write and reports success. Otherwise this goes straight to the device
  // and touches none of the loop's state.
  if (!device_) return true;
  return device_->writeLast(frame.data(), frame.size(), bound);
}

bool Line::hungUp() const { return device_ && device_->hungUp(); }

void Line::restore() {
  if (device_) device_->restore();
}

}  // namespace ptztools
