// Hosts of this driver family may read the object's members directly, so every member sits at a
// fixed offset. A change that moves one fails the build here.
#include <stddef.h>

#include "driver/pelcod_drv.h"

namespace pelcod {

static_assert(sizeof(std::atomic<uint32_t>) == 4 && sizeof(std::atomic<int32_t>) == 4 &&
                  sizeof(std::atomic<uint16_t>) == 2 &&
                  sizeof(std::atomic<platform::ThreadHandle>) == sizeof(platform::ThreadHandle) &&
                  alignof(std::atomic<platform::ThreadHandle>) == alignof(platform::ThreadHandle),
              "atomic members must have the size of the plain values hosts read");
static_assert(std::atomic<platform::ThreadHandle>::is_always_lock_free,
              "a host reads the tour handle with a plain atomic load of a pointer");

// offsetof on a class with virtual functions is conditionally supported; GCC and Clang give the
// real offsets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct PelcoDDrvLayout {
  static constexpr bool k32 = sizeof(void*) == 4;
  static_assert(offsetof(PelcoDDrv, deviceId) == (k32 ? 8 : 16), "deviceId");
  static_assert(offsetof(PelcoDDrv, link) == (k32 ? 28 : 40), "link");
  static_assert(offsetof(PelcoDDrv, lastCommand) == (k32 ? 40 : 52), "lastCommand");
  static_assert(offsetof(PelcoDDrv, speed) == (k32 ? 44 : 56), "speed");
  static_assert(offsetof(PelcoDDrv, tourList) == (k32 ? 48 : 64), "tourList");
  static_assert(offsetof(PelcoDDrv, tourCount) == (k32 ? 52 : 72), "tourCount");
  static_assert(offsetof(PelcoDDrv, tourThread) == (k32 ? 56 : 80), "tourThread");
  static_assert(offsetof(PelcoDDrv, tourStopEvent) == (k32 ? 60 : 88), "tourStopEvent");
  static_assert(offsetof(PelcoDDrv, send) == (k32 ? 64 : 96), "send");
  static_assert(offsetof(PelcoDDrv, reserved6_) == (k32 ? 68 : 104), "last word");
  static_assert(offsetof(PelcoDDrv, tourLock_) == (k32 ? 72 : 112),
                "tour lock after the last word");
};
#pragma GCC diagnostic pop

}  // namespace pelcod
