// MinGW's win32 thread model (GCC 12) gives no std::mutex, and Beast's WebSocket service takes
// one for its list of open streams. A slim reader/writer lock, held exclusively, stands in: the
// same semantics, on the same lock the core's own Mutex uses. Included before Beast, on Windows
// only.
#ifndef TOOLS_PTZGATE_MUTEX_WIN32_H
#define TOOLS_PTZGATE_MUTEX_WIN32_H

#include <windows.h>

#include <mutex>

#if !defined(_GLIBCXX_HAS_GTHREADS)
namespace std {
class mutex {
 public:
  mutex() noexcept = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
}  // namespace std
#endif

#endif
