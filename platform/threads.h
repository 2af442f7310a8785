// What the preset tour needs from the platform: a manual-reset event, a thread, a join with a
// time-out, a sleep and a small lock. Every time-out runs on a monotonic clock, so a change of
// the wall clock neither shortens nor stretches a wait.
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

// Starts `proc(arg)` at once on a new thread with the default stack; null when that fails.
ThreadHandle startThread(ThreadProc proc, void* arg);
// Waits up to `milliseconds` for the thread to end; true when it has ended.
bool joinThread(ThreadHandle thread, uint32_t milliseconds);
// For a thread that did not end in time. Where the platform can end a thread forcibly it does so
// with `exitCode` and returns true once the thread is gone. Where it cannot (POSIX offers no safe
// way), the thread is left to run to its end on its own and the result is false: whatever it
// still touches must then stay alive until it lets go.
bool terminateThread(ThreadHandle thread, uint32_t exitCode);
// Gives up the handle; the thread itself is not affected.
void closeThread(ThreadHandle thread);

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
