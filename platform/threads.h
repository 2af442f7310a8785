// What the preset tour needs from the platform: a manual-reset event, a thread that can be waited
// for with a time-out or given up, a monotonic clock, a sleep and a small lock. Every time-out runs
// on a monotonic clock, so a change of the wall clock neither shortens nor stretches a wait.
#ifndef PLATFORM_THREADS_H
#define PLATFORM_THREADS_H

#include <stdint.h>

namespace platform {

// Pointer-sized handles, as the host sees them through the driver object.
typedef void* EventHandle;
typedef void* ThreadHandle;

enum class WaitResult { Signalled, TimedOut, Failed };

// A manual-reset event that starts unsignalled; null when it cannot be created.
EventHandle createEvent();
void signalEvent(EventHandle event);
// Waits up to `milliseconds` for the event. A null event gives Failed.
WaitResult waitEvent(EventHandle event, uint32_t milliseconds);
void closeEvent(EventHandle event);

typedef uint32_t (*ThreadProc)(void* arg);

// Starts `proc(arg)` at once on a new thread with the default stack; null when that fails. The
// module's code stays loaded while the thread runs, also when the host unloads the module in the
// meantime: a thread given up by abandonThread may still be inside the host's SendFn then.
ThreadHandle startThread(ThreadProc proc, void* arg);

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// Waits up to `milliseconds` (or kWaitForever) for the thread to end. True when it has ended; the
// handle is then used up. False when it still runs; the handle stays valid.
bool joinThread(ThreadHandle thread, uint32_t milliseconds);
// Gives up the handle of a thread that has not ended and will not be waited for: it runs to its
// own end, and its resources go with it. The thread is never killed from outside: a kill could
// land while it holds the host's own line lock or the C runtime's heap lock.
void abandonThread(ThreadHandle thread);

// Microseconds on a monotonic clock, from an arbitrary start.
uint64_t monotonicMicroseconds();
void sleepMilliseconds(uint32_t milliseconds);

// A lock for a few words of data, never held across a wait or a call into the host.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock();
  void unlock();

 private:
  // Room for the platform's own lock object (checked where it is implemented).
  alignas(8) unsigned char storage_[64];
};

class LockGuard {
 public:
  explicit LockGuard(Lock& lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace platform

#endif
