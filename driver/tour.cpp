// The preset tour: a thread of the object's own that waits each stop's dwell and then sends the
// camera to the next stop, wrapping at the end of the list, until the tour is stopped.
//
// Who holds what
// --------------
// clang-format off
//
//   host ──owns──▶ PelcoDDrv            from FactroyCXDrv until Release, the destructor slot or
//                                       (POSIX) delete; nothing else ever frees the object
//   PelcoDDrv ──owns──▶ tourList        replaced by a start, freed by the stop
//   PelcoDDrv ──owns──▶ TourRun         while its tour runs: the stop event and the hand-off
//   tour thread ──uses──▶ PelcoDDrv     only under TourRun::lock, and only while the run is not
//                                       abandoned (so the object is alive: its stop has not
//                                       returned)
//
//   stopTour: signal, wait for the thread's end up to the bound, then under TourRun::lock:
//     thread finished  → the object frees the run (event closed, thread joined)
//     thread still out → abandoned = true: the run now belongs to the thread; the stop gives up
//                        the thread handle and returns; the object may be freed at once
//   tour thread, as it ends, under TourRun::lock: finished = true; if abandoned it frees the run.
//
//   The abandoned thread is never killed: a kill could land while it holds the host's own line
//   lock or the C runtime's heap lock. It is only ever stuck inside the host's SendFn; when that
//   returns it sees `abandoned`, sends nothing more, records nothing in the object, frees the run
//   and ends. Its module reference (Windows: taken at thread start, given up by
//   FreeLibraryAndExitThread; POSIX: the module is pinned when a thread is abandoned) keeps the
//   code it returns into mapped even when the host unloads the module meanwhile.
//
// clang-format on
#include <string.h>

#include <new>

#include "driver/pelcod_drv.h"
#include "platform/tour_timing.h"

namespace pelcod {

struct TourRun {
  explicit TourRun(PelcoDDrv* object) : drv(object) {}
  PelcoDDrv* const drv;
  platform::EventHandle stopEvent = nullptr;
  platform::Lock lock;     // decides, once, who frees the run
  bool abandoned = false;  // the stop gave up waiting; the run is the thread's
  bool finished = false;   // the thread touches neither the object nor the run's owner again
};

namespace {

void freeRun(TourRun* run) {
  platform::closeEvent(run->stopEvent);
  delete run;
}

// Milliseconds from now until `deadlineMicros`, rounded up; 0 once it has passed.
uint32_t millisecondsUntil(uint64_t deadlineMicros) {
  const uint64_t now = platform::monotonicMicroseconds();
  return deadlineMicros > now ? static_cast<uint32_t>((deadlineMicros - now + 999u) / 1000u) : 0;
}

}  // namespace

int32_t PelcoDDrv::startTour(const TourRequest* request) {
  const uint8_t count = request->count;
  if (count == 0) return PTZ_TOUR_EMPTY;

  TourEntry* copy = new (std::nothrow) TourEntry[count];
  if (copy == nullptr) return PTZ_TOUR_FAILED;
  memcpy(copy, reinterpret_cast<const uint8_t*>(request) + 1, count * sizeof(TourEntry));

  TourEntry* old;
  {
    platform::LockGuard guard(tourLock_);
    old = tourList;
    tourList = copy;
    tourCount = count;
  }
  delete[] old;

  // A running thread takes up the new list at its next step.
  if (tourThread.load(std::memory_order_relaxed) != nullptr) return PTZ_OK;

  TourRun* run = new (std::nothrow) TourRun(this);
  if (run == nullptr) return PTZ_TOUR_FAILED;
  // Without its event the thread could never be stopped by a signal: no tour, and the host is
  // told so, as for a thread that cannot start. The new list stays installed until the stop.
  run->stopEvent = platform::createEvent();
  if (run->stopEvent == nullptr) {
    freeRun(run);
    return PTZ_TOUR_FAILED;
  }
  platform::ThreadHandle thread = platform::startThread(&PelcoDDrv::tourThreadProc, run);
  if (thread == nullptr) {
    freeRun(run);
    return PTZ_TOUR_FAILED;
  }
  tourRun_ = run;
  tourStopEvent = run->stopEvent;
  // A host may read the handle on another thread (GetParamPtr): one atomic store.
  tourThread.store(thread, std::memory_order_release);
  return PTZ_OK;
}

void PelcoDDrv::stopTour() {
  platform::ThreadHandle thread = tourThread.load(std::memory_order_relaxed);
  if (thread != nullptr) {
    const platform::TourTiming& timing = platform::tourTiming();
    TourRun* run = tourRun_;
    platform::signalEvent(run->stopEvent);
    // The wait ends as soon as the thread does; the whole bound is for a thread stuck in SendFn.
    bool ended = platform::joinThread(thread, timing.stopJoinMs);
    if (!ended) {
      bool finished;
      {
        platform::LockGuard hold(run->lock);
        finished = run->finished;
        run->abandoned = !finished;
      }
      if (finished) {
        // It left SendFn just as the wait ran out and is on its way out: a moment more.
        ended = platform::joinThread(thread, platform::kWaitForever);
      } else {
        // The run is the thread's from here on; neither it nor the object is touched again.
        platform::abandonThread(thread);
      }
    }
    if (ended) freeRun(run);
    tourThread.store(nullptr, std::memory_order_release);
    tourStopEvent = nullptr;
    tourRun_ = nullptr;
  }

  TourEntry* old;
  {
    platform::LockGuard guard(tourLock_);
    old = tourList;
    tourList = nullptr;
    tourCount = 0;
  }
  delete[] old;
}

uint32_t PelcoDDrv::tourThreadProc(void* arg) {
  TourRun* run = static_cast<TourRun*>(arg);
  run->drv->walkTour(*run);

  bool ownedHere;
  {
    platform::LockGuard hold(run->lock);
    run->finished = true;
    ownedHere = run->abandoned;
  }
  if (ownedHere) freeRun(run);
  return 0;
}

// Everything that touches the object happens under the run's lock and only while the run is not
// abandoned; the host's SendFn is called outside it.
void PelcoDDrv::walkTour(TourRun& run) {
  const platform::TourTiming& timing = platform::tourTiming();
  uint32_t waitMs;
  {
    platform::LockGuard hold(run.lock);
    if (run.abandoned) return;
    platform::LockGuard guard(tourLock_);
    if (tourCount <= 0) return;
    waitMs = tourList[0].dwellSeconds * timing.msPerDwellSecond;
  }

  // Stop 0 is where the camera is taken to be; the first move goes to stop 1 after its dwell.
  int32_t index = 0;
  while (platform::waitEvent(run.stopEvent, waitMs) == platform::WaitResult::TimedOut) {
    Frame frame;
    uint32_t port;
    SendFn sendFn;
    uint32_t dwellMs;
    {
      platform::LockGuard hold(run.lock);
      if (run.abandoned) return;
      TourEntry stop;
      {
        platform::LockGuard guard(tourLock_);
        if (tourCount <= 0) return;
        // The count is read afresh at every step, so a replaced list takes effect here.
        if (++index >= tourCount) index = 0;
        stop = tourList[index];
      }
      // The stop's speeds apply to this camera from now on, but are not stored.
      speed.store(static_cast<uint16_t>(stop.panSpeed | stop.tiltSpeed << 8));
      if (!buildCommand(PTZ_GOTO_PRESET, &stop.preset, frame, port)) return;
      sendFn = send;
      dwellMs = stop.dwellSeconds * timing.msPerDwellSecond;
    }

    const uint64_t sentAt = platform::monotonicMicroseconds();
    sendFn(this, port, frame.bytes, PELCOD_FRAME_LENGTH, 100);
    {
      platform::LockGuard hold(run.lock);
      // Given up while inside SendFn: the host may have moved on (and freed the object); a go-to
      // recorded now would make its next stop or speed change follow this old frame.
      if (run.abandoned) return;
      lastCommand.store(PTZ_GOTO_PRESET, std::memory_order_release);
    }

    // A short dwell never hands the host frames faster than the line carries them.
    const uint32_t paceMs = millisecondsUntil(sentAt + timing.minStepMicros);
    waitMs = dwellMs > paceMs ? dwellMs : paceMs;
  }
}

}  // namespace pelcod
