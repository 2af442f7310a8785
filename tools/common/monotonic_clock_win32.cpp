#include <windows.h>

#include "common/monotonic_clock.h"

namespace ptztools {

MonotonicClock::time_point MonotonicClock::now() noexcept {
  // Both calls succeed on every Windows since XP. The rate is read each time rather than kept in
  // a static: without the C++ runtime's thread support (MinGW's win32 model), the first use of a
  // function's static from two threads at once is not guarded.
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  // Whole seconds and the rest apart, so that the product cannot overflow after a long uptime.
  const LONGLONG seconds = count.QuadPart / frequency.QuadPart;
  const LONGLONG rest = count.QuadPart % frequency.QuadPart;
  return time_point(std::chrono::seconds(seconds) +
                    std::chrono::nanoseconds(rest * 1000000000LL / frequency.QuadPart));
}

void sleepUntil(MonotonicClock::time_point deadline) {
  for (;;) {
    const auto left = deadline - MonotonicClock::now();
    if (left <= MonotonicClock::duration::zero()) return;
    // Sleep counts whole ticks of the system timer and may wake a fraction of one early by this
    // clock; rounded up and checked again, the wait never ends before the deadline.
    Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }
}

}  // namespace ptztools
