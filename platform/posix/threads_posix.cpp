// Events, threads and the tour lock on pthreads. Every time-out is measured on CLOCK_MONOTONIC.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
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

// The routine and its argument travel to the new thread in a small record that it frees first.
struct ThreadStart {
  ThreadProc proc;
  void* arg;
};

void* threadMain(void* arg) {
  const ThreadStart start = *static_cast<ThreadStart*>(arg);
  delete static_cast<ThreadStart*>(arg);
  start.proc(start.arg);
  return nullptr;
}

// The handle is the pthread_t itself, so nothing is left to free once the thread is joined or
// detached.
static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a pthread_t fits the handle");

pthread_t idOf(ThreadHandle handle) {
  pthread_t id;
  const uintptr_t bits = reinterpret_cast<uintptr_t>(handle);
  memcpy(&id, &bits, sizeof id);
  return id;
}

ThreadHandle handleOf(pthread_t id) {
  uintptr_t bits = 0;
  memcpy(&bits, &id, sizeof id);
  return reinterpret_cast<ThreadHandle>(bits);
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
  ThreadStart* start = new (std::nothrow) ThreadStart{proc, arg};
  if (start == nullptr) return nullptr;
  pthread_t id;
  if (pthread_create(&id, nullptr, &threadMain, start) != 0) {
    delete start;
    return nullptr;
  }
  return handleOf(id);
}

bool joinThread(ThreadHandle handle, uint32_t milliseconds) {
  const pthread_t id = idOf(handle);
  if (milliseconds == kWaitForever) return pthread_join(id, nullptr) == 0;
  // pthread_clockjoin_np would wait on the monotonic clock directly, but the thread sanitizer does
  // not see it as a join; a short poll costs nothing in the common case, where the signalled thread
  // has ended before the first look. Without a pause before the join (the fuzzing build's timing)
  // the first look comes while the thread is still waking up: it gets the processor a few times
  // before the poll starts sleeping.
  const uint64_t deadline = monotonicMicroseconds() + uint64_t{milliseconds} * 1000u;
  uint32_t pauseMicros = 100;
  for (int yields = 0;; ++yields) {
    if (pthread_tryjoin_np(id, nullptr) == 0) return true;
    const uint64_t now = monotonicMicroseconds();
    if (now >= deadline) return false;
    if (yields < 64) {
      sched_yield();
      continue;
    }
    const uint64_t left = deadline - now;
    timespec pause{0, static_cast<long>((left < pauseMicros ? left : pauseMicros) * 1000u)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    if (pauseMicros < 2000) pauseMicros *= 2;
  }
}

void abandonThread(ThreadHandle handle) {
  keepModuleLoaded();
  pthread_detach(idOf(handle));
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
