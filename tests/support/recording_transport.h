// The transport most tests need: records every frame a driver object hands to SendFn, and lets a
// test wait (with a generous bound) until a given number of frames has arrived.
#ifndef TESTS_SUPPORT_RECORDING_TRANSPORT_H
#define TESTS_SUPPORT_RECORDING_TRANSPORT_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "PelcoD_Brastok.h"

namespace testing_support {

using FrameBytes = std::array<uint8_t, 7>;

struct SentFrame {
  PtzDrv* drv;
  uint32_t port;
  uint32_t length;
  uint32_t extra;
  FrameBytes bytes;
  std::chrono::steady_clock::time_point at;
};

// One recorder per driver object. SendFn carries only the object pointer, so recorders are found
// through a process-wide table keyed by it.
class RecordingTransport {
 public:
  RecordingTransport() = default;
  ~RecordingTransport() { detachAll(); }
  RecordingTransport(const RecordingTransport&) = delete;
  RecordingTransport& operator=(const RecordingTransport&) = delete;

  // The SendFn to give the factory.
  static SendFn sendFn() { return &RecordingTransport::send; }

  // Creates a driver through the module's factory and routes its frames here.
  PtzDrv* create(uint64_t deviceId) {
    PtzDrv* drv = nullptr;
    // Frames may not arrive before the object is known: nothing sends during creation.
    FactroyCXDrv(&drv, deviceId, sendFn(), 0);
    if (drv != nullptr) attach(drv);
    return drv;
  }

  void attach(PtzDrv* drv) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[drv] = this;
    attached_.push_back(drv);
  }

  // Called before the object is released when the address may be reused by a later object.
  void detach(PtzDrv* drv) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(drv);
    if (it != registry().end() && it->second == this) registry().erase(it);
  }

  std::vector<SentFrame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }

  // Waits until at least `n` frames have arrived; false when `bound` passes first.
  bool waitForCount(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, bound, [&] { return frames_.size() >= n; });
  }

  // Runs inside SendFn, on the sending thread, after the frame is recorded (e.g. to block).
  void setHook(std::function<void(const SentFrame&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
  }

 private:
  static std::mutex& registryMutex() {
    static std::mutex m;
    return m;
  }
  static std::map<PtzDrv*, RecordingTransport*>& registry() {
    static std::map<PtzDrv*, RecordingTransport*> r;
    return r;
  }

  void detachAll() {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (PtzDrv* drv : attached_) {
      auto it = registry().find(drv);
      if (it != registry().end() && it->second == this) registry().erase(it);
    }
  }

  static int32_t PTZ_CALL send(PtzDrv* drv, uint32_t port, const uint8_t* frame, uint32_t length,
                               uint32_t extra) {
    RecordingTransport* self = nullptr;
    {
      std::lock_guard<std::mutex> lock(registryMutex());
      auto it = registry().find(drv);
      if (it != registry().end()) self = it->second;
    }
    if (self == nullptr) return 0;
    SentFrame sent{drv, port, length, extra, {}, std::chrono::steady_clock::now()};
    for (size_t i = 0; i < sent.bytes.size() && i < length; ++i) sent.bytes[i] = frame[i];
    std::function<void(const SentFrame&)> hook;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->frames_.push_back(sent);
      hook = self->hook_;
    }
    self->arrived_.notify_all();
    if (hook) hook(sent);
    return 0;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<SentFrame> frames_;
  std::vector<PtzDrv*> attached_;
  std::function<void(const SentFrame&)> hook_;
};

}  // namespace testing_support

#endif
