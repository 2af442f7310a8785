// A plain mutex for the tools' shared code. MinGW's C++ runtime in its win32 thread model has no
// std::mutex, so each platform supplies one (mutex_posix.cpp: pthreads, mutex_win32.cpp: a slim
// reader/writer lock). It has the standard's lock, try_lock and unlock, so that
// std::lock_guard and std::unique_lock work with it.
#ifndef TOOLS_COMMON_MUTEX_H
#define TOOLS_COMMON_MUTEX_H

namespace ptztools {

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
  // Room for the platform's lock object (checked where it is implemented).
  alignas(8) unsigned char storage_[64];
};

}  // namespace ptztools

#endif
