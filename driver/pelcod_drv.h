// The per-camera driver object handed to the host.
#ifndef DRIVER_PELCOD_DRV_H
#define DRIVER_PELCOD_DRV_H

#include <stdint.h>
#include <atomic>

#include "PelcoD_Brastok.h"
#include "driver/frame.h"
#include "platform/threads.h"

namespace pelcod {

struct TourRun;

// Not final: the stop and the move that a speed change repeats go through the object's operation
// table, as a host that wraps the table expects, and a final class would let the compiler call
// Control directly.
class PelcoDDrv : public PtzDrv {
 public:
  // Allocates an object for `deviceId` with the speed stored for that camera; null when the
  // allocation fails.
  static PelcoDDrv* create(uint64_t deviceId, SendFn send);

  void PTZ_METHOD Release() override;
  void PTZ_METHOD Spare1() override;
  int32_t PTZ_METHOD SetLink(uint32_t port, uint32_t address, uint32_t reserved) override;
  int32_t PTZ_METHOD Spare3(uint32_t a, uint32_t b, uint32_t c) override;
  int32_t PTZ_METHOD Spare4(uint32_t a, uint32_t b) override;
  int32_t PTZ_METHOD Control(int32_t code, void* param, int32_t extra) override;
  void* PTZ_METHOD GetParamPtr(int32_t which, uint32_t reserved) override;

  // The destructor slot as Microsoft's compiler shapes it (see the public header). It overrides
  // the slot where the header declares it that way and is an ordinary member elsewhere, which is
  // why it carries no `override`. Bit 0 of `flags` set: stop, destroy and free (as Release);
  // clear: stop and destroy only, the memory stays the caller's. Returns this. Either way it
  // returns within the stop's bound, as Release does.
  PtzDrv* PTZ_METHOD ScalarDeletingDestructor(unsigned flags);

 protected:
  // Stops a running tour (within the stop's bound, also when the tour thread is stuck in SendFn)
  // and frees the list. Hosts end objects through Release or the destructor slot; on POSIX a
  // delete through the public virtual destructor lands here as well.
  ~PelcoDDrv();

 private:
  // The speed is read from the settings file only once the memory is had (create).
  PelcoDDrv(uint64_t deviceId, SendFn send);
  void destroy();

  // The frame of `code` for this camera and the port it goes to; false when the code sends no
  // frame of its own. `param` is read by the preset codes only (one byte, the preset number).
  bool buildCommand(int32_t code, const void* param, Frame& frame, uint32_t& port) const;
  int32_t setSpeed(const void* param, int32_t extra);
  int32_t startTour(const TourRequest* request);
  void stopTour();
  static uint32_t tourThreadProc(void* run);
  void walkTour(TourRun& run);

  friend struct PelcoDDrvLayout;

  // The members stand in the order and at the offsets that hosts of this driver family know.
  // Those marked "kept for layout" are read by no operation.
  uint32_t reserved0_ = 0;  // kept for layout
 public:
  uint64_t deviceId;  // names the camera's entry in the speed settings file

 private:
  uint16_t reserved1_ = 1;             // kept for layout
  uint16_t reserved2_ = 0;             // kept for layout
  uint32_t reserved3_ = 0;             // kept for layout
  uint8_t* reservedBuffer_ = nullptr;  // kept for layout; freed by the destructor when set

 public:
  // High 16 bits: the port for SendFn; low 16 bits: the address as SetLink got it, whose low 8
  // bits are the address byte on the wire.
  std::atomic<uint32_t> link{0};

 private:
  uint32_t reserved4_ = 0;  // kept for layout
  uint32_t reserved5_ = 0;  // kept for layout

 public:
  std::atomic<int32_t> lastCommand{PTZ_STOP};  // code of the last command that sent a frame
  std::atomic<uint16_t> speed;                 // low byte pan, high byte tilt (host scale)
  TourEntry* tourList = nullptr;               // the running tour's stops (tour lock)
  int32_t tourCount = 0;                       // entries in tourList (tour lock)
  // Set from a tour start until its stop. Atomic, as a host may read it through GetParamPtr on
  // another thread; it has the size and alignment of the plain handle (layout_check.cpp).
  std::atomic<platform::ThreadHandle> tourThread{nullptr};
  platform::EventHandle tourStopEvent = nullptr;
  SendFn send;

 private:
  uint32_t reserved6_ = 0;  // kept for layout

  platform::Lock tourLock_;
  TourRun* tourRun_ = nullptr;  // the running tour's stop event and hand-off (see tour.cpp)
};

}  // namespace pelcod

#endif
