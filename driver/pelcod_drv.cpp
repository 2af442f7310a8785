#include "driver/pelcod_drv.h"

#include <new>

#include "driver/speed_store.h"
#include "platform/profile.h"

namespace pelcod {

// Each object holds the settings reader from its read on, so that what the reader keeps of a
// large file serves the next object's read and goes with the last object. The read comes before
// the hold: the reader then knows whether any other object lives to make use of what it keeps.
PelcoDDrv* PelcoDDrv::create(uint64_t deviceId, SendFn send) {
  PelcoDDrv* drv = new (std::nothrow) PelcoDDrv(deviceId, send);
  if (drv == nullptr) return nullptr;
  drv->speed.store(loadSpeed(deviceId));
  platform::profileCacheRetain();
  return drv;
}

PelcoDDrv::PelcoDDrv(uint64_t id, SendFn sendFn) : deviceId(id), speed(0), send(sendFn) {}

PelcoDDrv::~PelcoDDrv() {
  stopTour();
  delete[] reservedBuffer_;
  platform::profileCacheRelease();
}

// `delete this`, spelled out: where the destructor has Microsoft's shape it is not virtual, and
// the compiler cannot see that no class derives from this one. Objects come from create() only.
void PelcoDDrv::destroy() {
  this->~PelcoDDrv();
  ::operator delete(this);
}

void PTZ_METHOD PelcoDDrv::Release() {
  stopTour();
  destroy();
}

PtzDrv* PTZ_METHOD PelcoDDrv::ScalarDeletingDestructor(unsigned flags) {
  if (flags & 1u) {
    destroy();
  } else {
    this->~PelcoDDrv();
  }
  return this;
}

void PTZ_METHOD PelcoDDrv::Spare1() {}

int32_t PTZ_METHOD PelcoDDrv::SetLink(uint32_t port, uint32_t address, uint32_t) {
  link.store((port & 0xFFFFu) << 16 | (address & 0xFFFFu));
  return 0;
}

int32_t PTZ_METHOD PelcoDDrv::Spare3(uint32_t, uint32_t, uint32_t) { return 1; }

int32_t PTZ_METHOD PelcoDDrv::Spare4(uint32_t, uint32_t) { return 0; }

void* PTZ_METHOD PelcoDDrv::GetParamPtr(int32_t which, uint32_t) {
  switch (which) {
    case PTZ_PARAM_SPEED:
      return &speed;
    case PTZ_PARAM_TOUR_THREAD:
      return &tourThread;
    default:
      return nullptr;
  }
}

bool PelcoDDrv::buildCommand(int32_t code, const void* param, Frame& frame, uint32_t& port) const {
  uint8_t preset = 0;
  if (code == PTZ_GOTO_PRESET || code == PTZ_SET_PRESET) {
    if (param == nullptr) return false;
    preset = *static_cast<const uint8_t*>(param);
  }
  const uint32_t currentLink = link.load();
  port = currentLink >> 16;
  return buildFrame(code, static_cast<uint8_t>(currentLink & 0xFF), speed.load(), preset,
                    lastCommand.load(), frame);
}

int32_t PTZ_METHOD PelcoDDrv::Control(int32_t code, void* param, int32_t extra) {
  // A host that gave the factory no transport gets a clear refusal instead of a crash; nothing is
  // sent, stored or started.
  if (send == nullptr) return PTZ_UNSUPPORTED;
  // Codes 1 to 162 only; 0 and negative codes wrap to large unsigned values.
  if (static_cast<uint32_t>(code) - 1u > 161u) return PTZ_UNSUPPORTED;

  if (code > PTZ_SET_PRESET) {
    switch (code) {
      case PTZ_SET_SPEED:
        return param != nullptr ? setSpeed(param, extra) : PTZ_UNSUPPORTED;
      case PTZ_START_TOUR:
        return param != nullptr ? startTour(static_cast<const TourRequest*>(param))
                                : PTZ_UNSUPPORTED;
      case PTZ_STOP_TOUR:
        stopTour();
        return PTZ_OK;
      default:
        return PTZ_UNSUPPORTED;
    }
  }

  Frame frame;
  uint32_t port;
  if (!buildCommand(code, param, frame, port)) return PTZ_UNSUPPORTED;
  send(this, port, frame.bytes, PELCOD_FRAME_LENGTH, 100);
  // A reader only needs the whole value, old or new; nothing else is published with it.
  lastCommand.store(code, std::memory_order_release);
  return PTZ_OK;
}

int32_t PelcoDDrv::setSpeed(const void* param, int32_t extra) {
  const uint8_t* bytes = static_cast<const uint8_t*>(param);
  const uint16_t word = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  speed.store(word);
  saveSpeed(deviceId, word);

  // A plain move keeps going at the old speed on the camera until it is told again: stop it and
  // repeat it at the new speed. Diagonals are left alone, as this camera line expects.
  const int32_t last = lastCommand.load();
  if (last >= PTZ_UP && last <= PTZ_RIGHT) {
    // Through the operation table, where a host that wraps it sees them as its own calls.
    PtzDrv* self = this;
    self->Control(PTZ_STOP, const_cast<void*>(param), extra);
    self->Control(last, const_cast<void*>(param), extra);
  }
  return PTZ_OK;
}

}  // namespace pelcod
