// Events, threads and the tour lock on pthreads. Every time-out is measured on CLOCK_MONOTONIC.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <new>

#include "platform/threads.h"

namespace platform {
namespace {

timespec deadlineAfter(uint32_t milliseconds) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ns =
      static_cast<uint64_t>(now.tv_nsec) + static_cast<uint64_t>(milliseconds % 1000) * 1000000u;
  timespec deadline;
  deadline.tv_sec =
      now.tv_sec + static_cast<time_t>(milliseconds / 1000) + static_cast<time_t>(ns / 1000000000u);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000u);
  return deadline;
}

bool initMonotonicCondition(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  const bool ok =
      pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

// A flag behind a mutex and a condition: the shape of a manual-reset event.
struct Flag {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool set;

  bool init() {
    set = false;
    if (pthread_mutex_init(&mutex, nullptr) != 0) return false;
    if (!initMonotonicCondition(&cond)) {
      pthread_mutex_destroy(&mutex);
      return false;
    }
    return true;
  }
  void destroy() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
  void raise() {
    pthread_mutex_lock(&mutex);
    set = true;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
  }
  WaitResult wait(uint32_t milliseconds) {
    const timespec deadline = deadlineAfter(milliseconds);
    WaitResult result = WaitResult::Signalled;
    pthread_mutex_lock(&mutex);
    while (!set) {
      const int rc = pthread_cond_timedwait(&cond, &mutex, &deadline);
      if (rc == ETIMEDOUT) {
        if (!set) result = WaitResult::TimedOut;
        break;
      }
      if (rc != 0) {
        result = WaitResult::Failed;
        break;
      }
    }
    pthread_mutex_unlock(&mutex);
    return result;
  }
};

// A thread and the hand-off that tells its end: the record is the handle. Whoever comes last
// frees it: the joiner once the thread has ended, or the thread itself when it was given up.
struct ThreadRecord {
  pthread_t id;
  ThreadProc proc;
  void* arg;
  pthread_mutex_t mutex;
  pthread_cond_t ended;  // on the monotonic clock
  bool finished;
  bool abandoned;

  void destroy() {
    pthread_cond_destroy(&ended);
    pthread_mutex_destroy(&mutex);
    delete this;
  }
};

void* threadMain(void* arg) {
  ThreadRecord* record = static_cast<ThreadRecord*>(arg);
  record->proc(record->arg);
  pthread_mutex_lock(&record->mutex);
  record->finished = true;
  const bool givenUp = record->abandoned;
  pthread_cond_broadcast(&record->ended);
  pthread_mutex_unlock(&record->mutex);
  // Not given up: the joiner may free the record from here on.
  if (givenUp) record->destroy();
  return nullptr;
}

// A thread that is given up may return from the host's SendFn into this module after the host has
// unloaded it. From then on the module is never unmapped (it stays loaded until the process ends;
// loading it again finds it in place).
void keepModuleLoaded() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&keepModuleLoaded), &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  // Takes a reference that is never given back, and marks the module not to be unloaded.
  dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

EventHandle createEvent() {
  Flag* flag = new (std::nothrow) Flag;
  if (flag == nullptr) return nullptr;
  if (!flag->init()) {
    delete flag;
    return nullptr;
  }
  return flag;
}

void signalEvent(EventHandle event) {
  if (event != nullptr) static_cast<Flag*>(event)->raise();
}

WaitResult waitEvent(EventHandle event, uint32_t milliseconds) {
  if (event == nullptr) return WaitResult::Failed;
  return static_cast<Flag*>(event)->wait(milliseconds);
}

void closeEvent(EventHandle event) {
  if (event == nullptr) return;
  Flag* flag = static_cast<Flag*>(event);
  flag->destroy();
  delete flag;
}

ThreadHandle startThread(ThreadProc proc, void* arg) {
  ThreadRecord* record = new (std::nothrow) ThreadRecord;
  if (record == nullptr) return nullptr;
  record->proc = proc;
  record->arg = arg;
  record->finished = false;
  record->abandoned = false;
  if (pthread_mutex_init(&record->mutex, nullptr) != 0) {
    delete record;
    return nullptr;
  }
  if (!initMonotonicCondition(&record->ended)) {
    pthread_mutex_destroy(&record->mutex);
    delete record;
    return nullptr;
  }
  if (pthread_create(&record->id, nullptr, &threadMain, record) != 0) {
    record->destroy();
    return nullptr;
  }
  return record;
}

bool joinThread(ThreadHandle handle, uint32_t milliseconds) {
  ThreadRecord* record = static_cast<ThreadRecord*>(handle);
  // The thread tells its end through the record, so the wait ends the moment it does, on the
  // monotonic clock. The join that follows waits only for the thread's last few instructions, and
  // is what tells the thread sanitizer that the thread has ended.
  const timespec deadline = deadlineAfter(milliseconds == kWaitForever ? 0 : milliseconds);
  pthread_mutex_lock(&record->mutex);
  while (!record->finished) {
    const int rc = milliseconds == kWaitForever
                       ? pthread_cond_wait(&record->ended, &record->mutex)
                       : pthread_cond_timedwait(&record->ended, &record->mutex, &deadline);
    if (rc == ETIMEDOUT) break;
  }
  const bool finished = record->finished;
  pthread_mutex_unlock(&record->mutex);
  if (!finished) return false;
  pthread_join(record->id, nullptr);
  record->destroy();
  return true;
}

void abandonThread(ThreadHandle handle) {
  keepModuleLoaded();
  ThreadRecord* record = static_cast<ThreadRecord*>(handle);
  const pthread_t id = record->id;
  pthread_mutex_lock(&record->mutex);
  const bool finished = record->finished;
  record->abandoned = !finished;
  pthread_mutex_unlock(&record->mutex);
  if (finished) {
    // It ended just now: nothing to give up.
    pthread_join(id, nullptr);
    record->destroy();
    return;
  }
  // From here on the record is the thread's.
  pthread_detach(id);
}

uint64_t monotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void sleepMilliseconds(uint32_t milliseconds) {
  // A pause of zero is none: a zero sleep would still wait out the timer slack (50 us or so).
  if (milliseconds == 0) return;
  timespec duration;
  duration.tv_sec = static_cast<time_t>(milliseconds / 1000);
  duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &duration, &duration) == EINTR) {
  }
}

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 8,
              "the tour lock's storage must hold a pthread mutex");

Lock::Lock() { pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), nullptr); }
Lock::~Lock() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void Lock::lock() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void Lock::unlock() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

}  // namespace platform
