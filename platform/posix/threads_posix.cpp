// Events, threads and the tour lock on pthreads. Every time-out is measured on CLOCK_MONOTONIC.
#include <errno.h>
#include <pthread.h>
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

// A flag behind a mutex and a condition: the shape of a manual-reset event, and of "has this
// thread ended" as well.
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

// The thread's state is shared by the handle and the running thread; the last to let go frees it.
struct Thread {
  pthread_t id;
  ThreadProc proc;
  void* arg;
  Flag ended;
  pthread_mutex_t sharesMutex;
  int shares;
  bool detached;
};

void releaseThread(Thread* thread) {
  pthread_mutex_lock(&thread->sharesMutex);
  const bool last = --thread->shares == 0;
  pthread_mutex_unlock(&thread->sharesMutex);
  if (last) {
    thread->ended.destroy();
    pthread_mutex_destroy(&thread->sharesMutex);
    delete thread;
  }
}

void* threadMain(void* arg) {
  Thread* thread = static_cast<Thread*>(arg);
  thread->proc(thread->arg);
  thread->ended.raise();
  releaseThread(thread);
  return nullptr;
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
  Thread* thread = new (std::nothrow) Thread;
  if (thread == nullptr) return nullptr;
  thread->proc = proc;
  thread->arg = arg;
  thread->shares = 2;
  thread->detached = false;
  if (!thread->ended.init()) {
    delete thread;
    return nullptr;
  }
  if (pthread_mutex_init(&thread->sharesMutex, nullptr) != 0) {
    thread->ended.destroy();
    delete thread;
    return nullptr;
  }
  if (pthread_create(&thread->id, nullptr, &threadMain, thread) != 0) {
    thread->ended.destroy();
    pthread_mutex_destroy(&thread->sharesMutex);
    delete thread;
    return nullptr;
  }
  return thread;
}

bool joinThread(ThreadHandle handle, uint32_t milliseconds) {
  Thread* thread = static_cast<Thread*>(handle);
  if (thread->ended.wait(milliseconds) != WaitResult::Signalled) return false;
  if (!thread->detached) {
    pthread_join(thread->id, nullptr);
    thread->detached = true;
  }
  return true;
}

bool terminateThread(ThreadHandle handle, uint32_t /*exitCode*/) {
  // pthread_cancel would unwind the host's SendFn at an arbitrary point; the thread is left to
  // finish on its own instead, and its resources go when it ends.
  Thread* thread = static_cast<Thread*>(handle);
  if (!thread->detached) {
    pthread_detach(thread->id);
    thread->detached = true;
  }
  return false;
}

void closeThread(ThreadHandle handle) {
  if (handle == nullptr) return;
  Thread* thread = static_cast<Thread*>(handle);
  if (!thread->detached) {
    pthread_detach(thread->id);
    thread->detached = true;
  }
  releaseThread(thread);
}

void sleepMilliseconds(uint32_t milliseconds) {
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
