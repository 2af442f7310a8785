// The preset tour: a thread of the object's own that waits each stop's dwell and then sends the
// camera to the next stop, wrapping at the end of the list, until the tour is stopped.
#include <string.h>
#include <atomic>
#include <new>

#include "driver/pelcod_drv.h"

namespace pelcod {

// What one tour thread shares with its object. The object keeps one share until the tour is
// stopped, the thread the other until it returns; the last one closes the event. A thread that
// was left behind inside SendFn therefore never waits on a closed event.
struct TourRun {
  PelcoDDrv* drv;
  platform::EventHandle stopEvent;
  bool abandoned;  // set under the tour lock when the stop gave up waiting for the thread
  std::atomic<int32_t> shares;
  // Taken by whoever gives up the thread's shares: the thread as it ends, or a forced stop for a
  // thread it terminated. A thread that leaves SendFn just as the stop's wait runs out may end on
  // its own before it is terminated; its shares must not be given up twice.
  std::atomic<bool> threadSharesTaken{false};
};

namespace {

constexpr uint32_t kStopPauseMs = 10;
constexpr uint32_t kStopJoinMs = 1000;
constexpr uint32_t kForcedExitCode = 0xFFFFFFFFu;

void releaseRun(TourRun* run) {
  if (run->shares.fetch_sub(1) == 1) {
    platform::closeEvent(run->stopEvent);
    delete run;
  }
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
  if (tourThread != nullptr) return PTZ_OK;

  TourRun* run = new (std::nothrow) TourRun{this, nullptr, false, {2}};
  if (run == nullptr) return PTZ_TOUR_FAILED;
  // An event that cannot be created is not reported: the thread's first wait fails and it ends
  // at once without sending anything.
  run->stopEvent = platform::createEvent();

  holders_.fetch_add(1);
  platform::ThreadHandle thread = platform::startThread(&PelcoDDrv::tourThreadProc, run);
  if (thread == nullptr) {
    holders_.fetch_sub(1);
    platform::closeEvent(run->stopEvent);
    delete run;
    return PTZ_TOUR_FAILED;
  }
  tourRun_ = run;
  tourStopEvent = run->stopEvent;
  tourThread = thread;
  return PTZ_OK;
}

void PelcoDDrv::stopTour() {
  if (tourThread != nullptr) {
    TourRun* run = tourRun_;
    platform::signalEvent(tourStopEvent);
    platform::sleepMilliseconds(kStopPauseMs);
    if (!platform::joinThread(tourThread, kStopJoinMs)) {
      // The thread is stuck in the host's SendFn. It must not touch the list or send again.
      {
        platform::LockGuard guard(tourLock_);
        run->abandoned = true;
      }
      if (platform::terminateThread(tourThread, kForcedExitCode) &&
          !run->threadSharesTaken.exchange(true)) {
        // Gone without letting go: give up its shares for it.
        releaseRun(run);
        holders_.fetch_sub(1);
      }
    }
    platform::closeThread(tourThread);
    releaseRun(run);
    tourThread = nullptr;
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
  PelcoDDrv* self = run->drv;

  int32_t index = 0;
  uint32_t dwellSeconds = 0;
  bool haveStop;
  {
    platform::LockGuard guard(self->tourLock_);
    haveStop = self->tourCount > 0;
    if (haveStop) dwellSeconds = self->tourList[0].dwellSeconds;
  }

  // Stop 0 is where the camera is taken to be; the first move goes to stop 1 after its dwell.
  while (haveStop && platform::waitEvent(run->stopEvent, dwellSeconds * 1000u) ==
                         platform::WaitResult::TimedOut) {
    TourEntry stop;
    {
      platform::LockGuard guard(self->tourLock_);
      if (run->abandoned || self->tourCount <= 0) break;
      // The count is read afresh at every step, so a replaced list takes effect here.
      if (++index >= self->tourCount) index = 0;
      stop = self->tourList[index];
    }
    // The stop's speeds apply to this camera from now on, but are not stored.
    self->speed.store(static_cast<uint16_t>(stop.panSpeed | stop.tiltSpeed << 8));
    PtzDrv* drv = self;
    drv->Control(PTZ_GOTO_PRESET, &stop, 1);
    dwellSeconds = stop.dwellSeconds;
  }

  if (!run->threadSharesTaken.exchange(true)) {
    releaseRun(run);
    self->letGo();
  }
  return 0;
}

}  // namespace pelcod
