// The tools' one lock type, apart from the loop so that the OS layer's files that build it need
// nothing of Asio.
#ifndef TOOLS_CORE_LOCK_H
#define TOOLS_CORE_LOCK_H

#include <chrono>

namespace ptztools {

// The one lock type. MinGW's C++ runtime in its win32 thread model has no std::mutex, so the OS
// layer supplies it (pthreads, a slim reader/writer lock); it works with std::lock_guard and
// std::unique_lock. Condition waits on it (the module's tour thread waiting for the line).
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  friend class Condition;
  alignas(8) unsigned char storage_[64];
};

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  // Waits, with `mutex` held by the caller, until notified or `timeout` passed.
  void waitFor(Mutex& mutex, std::chrono::milliseconds timeout);
  void notifyAll();

 private:
  alignas(8) unsigned char storage_[64];
};

}  // namespace ptztools

#endif
