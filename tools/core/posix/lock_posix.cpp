// The OS layer on POSIX: the lock and the condition behind core.h's Mutex.
#include <pthread.h>
#include <sys/file.h>
#include <time.h>

#include "core/lock.h"
#include "core/os.h"
#include "core/posix/os_posix.h"

namespace ptztools {

namespace {
pthread_mutex_t* nativeMutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}
pthread_cond_t* nativeCondition(unsigned char* storage) {
  return reinterpret_cast<pthread_cond_t*>(storage);
}
}  // namespace

// The pthread objects are built in place in storage_, so a platform where either needs more than
// 64 bytes must not compile.
static_assert(sizeof(pthread_mutex_t) <= 64 && sizeof(pthread_cond_t) <= 64,
              "the lock's storage cannot hold the pthread objects");

Mutex::Mutex() { pthread_mutex_init(nativeMutex(storage_), nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(nativeMutex(storage_)); }
void Mutex::lock() { pthread_mutex_lock(nativeMutex(storage_)); }
bool Mutex::try_lock() { return pthread_mutex_trylock(nativeMutex(storage_)) == 0; }
void Mutex::unlock() { pthread_mutex_unlock(nativeMutex(storage_)); }

Condition::Condition() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // waitFor takes its deadline from this clock, and the two must match. A step of the wall clock
  // then neither cuts a wait short nor stretches it.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(nativeCondition(storage_), &attr);
  pthread_condattr_destroy(&attr);
}
Condition::~Condition() { pthread_cond_destroy(nativeCondition(storage_)); }
// The caller holds `mutex`, which is released during the wait and held again on return. A timeout,
// a notification and a spurious wakeup look alike here, so the caller must check its own state
// again.
void Condition::waitFor(Mutex& mutex, std::chrono::milliseconds timeout) {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  // With tv_nsec at 700000000 and a timeout of 1500 ms, ns is 1200000000: tv_sec grows by 1 + 1
  // and tv_nsec becomes 200000000, back under a full second.
  const long long ns = at.tv_nsec + static_cast<long long>(timeout.count() % 1000) * 1000000;
  at.tv_sec += static_cast<time_t>(timeout.count() / 1000 + ns / 1000000000);
  at.tv_nsec = static_cast<long>(ns % 1000000000);
  pthread_cond_timedwait(nativeCondition(storage_), nativeMutex(mutex.storage_), &at);
}
void Condition::notifyAll() { pthread_cond_broadcast(nativeCondition(storage_)); }
}  // namespace ptztools
