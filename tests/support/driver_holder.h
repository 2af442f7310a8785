// A driver object owned by a test: released when the holder goes, as a host releases it.
#ifndef TESTS_SUPPORT_DRIVER_HOLDER_H
#define TESTS_SUPPORT_DRIVER_HOLDER_H

#include <memory>

#include "PelcoD_Brastok.h"
#include "driver/pelcod_drv.h"

namespace testing_support {

struct Releaser {
  void operator()(PtzDrv* drv) const {
    if (drv != nullptr) drv->Release();
  }
};
using Driver = std::unique_ptr<PtzDrv, Releaser>;

// The object behind the host's view, for tests that look at its members.
inline pelcod::PelcoDDrv* impl(PtzDrv* drv) { return static_cast<pelcod::PelcoDDrv*>(drv); }
inline pelcod::PelcoDDrv* impl(const Driver& drv) { return impl(drv.get()); }

}  // namespace testing_support

#endif
