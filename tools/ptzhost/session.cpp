#include "ptzhost/session.h"

#include <atomic>

#include "pelcod_wire.h"

namespace ptzhost {
namespace {

std::atomic<PacedTransport*> activeTransport{nullptr};

bool isPlainStop(const std::vector<uint8_t>& frame) {
  return frame.size() == PELCOD_FRAME_LENGTH && frame[PELCOD_BYTE_COMMAND1] == 0 &&
         frame[PELCOD_BYTE_COMMAND2] == 0 && frame[PELCOD_BYTE_DATA1] == 0 &&
         frame[PELCOD_BYTE_DATA2] == 0;
}

}  // namespace

int32_t PTZ_CALL Session::sendThunk(PtzDrv*, uint32_t, const uint8_t* frame, uint32_t length,
                                    uint32_t) {
  PacedTransport* transport = activeTransport.load();
  if (transport != nullptr) transport->send(frame, length);
  return 0;
}

Session::Session(Module& module, PacedTransport& transport, uint64_t cameraId, uint32_t port,
                 uint32_t address)
    : transport_(transport) {
  activeTransport.store(&transport_);
  module.factory(&drv_, cameraId, &Session::sendThunk, 0);
  if (drv_ == nullptr) {
    activeTransport.store(nullptr);
    throw ModuleError("the module could not create a driver for camera " +
                      std::to_string(cameraId));
  }
  drv_->SetLink(port, address, 0);
}

Session::~Session() { shutdown(); }

std::string Session::execute(const Command& command) {
  void* param = command.bytes.empty() ? nullptr : const_cast<uint8_t*>(command.bytes.data());
  const int32_t result = drv_->Control(command.code, param, 0);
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

void Session::shutdown() {
  if (drv_ == nullptr) return;
  drv_->Control(PTZ_STOP_TOUR, nullptr, 0);
  drv_->Control(PTZ_STOP, nullptr, 0);
  if (!isPlainStop(transport_.lastFrame())) drv_->Control(PTZ_STOP, nullptr, 0);
  drv_->Release();
  drv_ = nullptr;
  activeTransport.store(nullptr);
}

}  // namespace ptzhost
