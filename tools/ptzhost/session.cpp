#include "ptzhost/session.h"

#include "common/frame_decoder.h"
#include "pelcod_wire.h"

namespace ptzhost {
namespace {

std::atomic<Session*> activeSession{nullptr};

// The command this thread is carrying out through the module, 0 outside execute. Frames that
// arrive on any other thread are the tour's go-to frames.
thread_local int32_t tExecuting = 0;

}  // namespace

int32_t PTZ_CALL Session::sendThunk(PtzDrv*, uint32_t, const uint8_t* frame, uint32_t length,
                                    uint32_t) {
  Session* session = activeSession.load();
  if (session != nullptr) {
    session->send(frame, length, tExecuting != 0 ? tExecuting : PTZ_GOTO_PRESET);
  }
  return 0;
}

Session::Session(Module& module, PacedTransport& transport, uint64_t cameraId, uint32_t port,
                 uint32_t address)
    : transport_(transport), address_(static_cast<uint8_t>(address)) {
  activeSession.store(this);
  module.factory(&drv_, cameraId, &Session::sendThunk, 0);
  if (drv_ == nullptr) {
    activeSession.store(nullptr);
    throw ModuleError("the module could not create a driver for camera " +
                      std::to_string(cameraId));
  }
  drv_->SetLink(port, address, 0);
}

Session::~Session() { shutdown(); }

namespace {

enum class Effect { Moves, Stops, Leaves };

// What a frame leaves the camera doing.
Effect effectOf(const uint8_t* frame, std::size_t length) {
  if (length != PELCOD_FRAME_LENGTH) return Effect::Leaves;
  ptztools::FrameBytes bytes;
  for (std::size_t i = 0; i < length; ++i) bytes[i] = frame[i];
  switch (ptztools::decodeFrame(bytes).kind) {
    case ptztools::FrameKind::Motion:
      return Effect::Moves;
    case ptztools::FrameKind::Stop:
    case ptztools::FrameKind::GotoPreset:  // a camera leaves a manual motion to travel
      return Effect::Stops;
    default:
      return Effect::Leaves;  // presets and auxiliaries leave the motion as it is
  }
}

}  // namespace

bool Session::send(const uint8_t* frame, std::size_t length, int32_t code,
                   std::chrono::milliseconds wait) {
  // A motion counts from before its frame goes out, a stop only once it is out: a last resort
  // that looks meanwhile sends a stop too many rather than one too few.
  const Effect effect = effectOf(frame, length);
  if (effect == Effect::Moves) moving_.store(true);
  bool sent = true;
  if (wait.count() < 0) {
    transport_.send(frame, length);
  } else {
    sent = transport_.sendLast(frame, length, wait);
  }
  if (sent) {
    if (effect == Effect::Stops) moving_.store(false);
    stopClosesProgramming_.store(code == PTZ_CAMERA_FUNCTION_9);
  }
  return sent;
}

std::string Session::execute(const Command& command) {
  void* param = command.bytes.empty() ? nullptr : const_cast<uint8_t*>(command.bytes.data());
  tExecuting = command.code;
  const int32_t result = drv_->Control(command.code, param, 0);
  tExecuting = 0;
  if (command.code == PTZ_START_TOUR && result == PTZ_OK) tourRunning_.store(true);
  if (command.code == PTZ_STOP_TOUR) tourRunning_.store(false);
  switch (result) {
    case PTZ_OK:
      return "";
    case PTZ_UNSUPPORTED:
      return command.text + ": the module does not support command code " +
             std::to_string(command.code);
    case PTZ_TOUR_EMPTY:
      return command.text + ": the module refused an empty tour";
    case PTZ_TOUR_FAILED:
      return command.text + ": the module could not start the tour";
    default:
      return command.text + ": the module answered " + std::to_string(result);
  }
}

uint16_t Session::speed() const {
  if (drv_ == nullptr) return 0;
  const void* word = drv_->GetParamPtr(PTZ_PARAM_SPEED, 0);
  if (word == nullptr) return 0;
  // The module's tour thread writes it at each stop, as one atomic word.
  return __atomic_load_n(static_cast<const uint16_t*>(word), __ATOMIC_RELAXED);
}

namespace {

void plainStop(uint8_t address, uint8_t (&frame)[PELCOD_FRAME_LENGTH]) {
  for (uint8_t& b : frame) b = 0;
  frame[PELCOD_BYTE_SYNC] = PELCOD_SYNC;
  frame[PELCOD_BYTE_ADDRESS] = address;
  frame[PELCOD_BYTE_CHECKSUM] = pelcod_checksum(frame);
}

}  // namespace

void Session::sendStop() {
  if (!stopClosesProgramming_.load()) {
    tExecuting = PTZ_STOP;
    drv_->Control(PTZ_STOP, nullptr, 0);
    tExecuting = 0;
    return;
  }
  // The module's stop would program preset 0 here: the plain stop is built from the wire
  // description instead.
  uint8_t frame[PELCOD_FRAME_LENGTH];
  plainStop(address_, frame);
  send(frame, sizeof frame, PTZ_STOP);
}

void Session::shutdown() {
  if (drv_ == nullptr) return;
  // The tour counts as running until its stop frame is out, so that a last resort that comes
  // while the module is still stopping the tour sends the stop itself.
  const bool tour = tourRunning_.load();
  if (tour) drv_->Control(PTZ_STOP_TOUR, nullptr, 0);
  if (tour || moving_.load()) sendStop();
  tourRunning_.store(false);
  drv_->Release();
  drv_ = nullptr;
  activeSession.store(nullptr);
}

void Session::emergencyStop(std::chrono::milliseconds wait) {
  if (!stopOwed()) return;
  uint8_t frame[PELCOD_FRAME_LENGTH];
  plainStop(address_, frame);
  send(frame, sizeof frame, PTZ_STOP, wait);
}

}  // namespace ptzhost
